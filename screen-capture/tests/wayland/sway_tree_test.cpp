#include <gtest/gtest.h>

#include "sway_tree.h"

namespace zv::wlroots {
namespace {

// The shape of sway's get_tree reply, cut down: an output with a workspace holding a tiled
// Wayland view and a floating XWayland one, a second output with a hidden workspace, and the
// scratchpad. Members come in sway's order, with "nodes" after the node's own fields, except
// for the second output, whose name follows its children.
constexpr const char* TREE = R"({
  "id": 1, "type": "root", "name": "root", "rect": {"x": 0, "y": 0, "width": 2560, "height": 720},
  "nodes": [
    {"id": 2147483647, "type": "output", "name": "__i3", "nodes": [
      {"id": 2147483646, "type": "workspace", "name": "__i3_scratch", "nodes": [],
       "floating_nodes": [{"id": 40, "type": "floating_con", "pid": 77, "visible": false,
         "app_id": "hidden", "rect": {"x": 0, "y": 0, "width": 10, "height": 10}}]}]},
    {"id": 3, "type": "output", "name": "HEADLESS-1",
     "rect": {"x": 0, "y": 0, "width": 1280, "height": 720}, "nodes": [
      {"id": 4, "type": "workspace", "name": "1", "rect": {"x": 0, "y": 0, "width": 1280, "height": 720},
       "nodes": [{"id": 5, "type": "con", "pid": 1234, "visible": true, "app_id": "foot",
                  "rect": {"x": 0, "y": 25, "width": 640, "height": 695},
                  "deco_rect": {"x": 0, "y": 0, "width": 640, "height": 25},
                  "window_properties": null, "marks": [], "nodes": [], "floating_nodes": []},
                 {"id": 6, "type": "con", "layout": "tabbed", "rect": {"x": 640, "y": 0, "width": 640, "height": 720},
                  "nodes": [{"id": 7, "type": "con", "pid": 99, "visible": true, "app_id": null,
                             "deco_rect": {"x": 320, "y": 0, "width": 320, "height": 25},
                             "window_properties": {"class": "XTerm", "instance": "xterm"},
                             "rect": {"x": 640, "y": 0, "width": 640, "height": 360.0}}]}],
       "floating_nodes": [{"id": 8, "type": "floating_con", "pid": 1234, "visible": true,
                           "deco_rect": {"x": 100, "y": 25, "width": 300, "height": 25},
                           "app_id": "foot", "rect": {"x": 100, "y": 50, "width": 300, "height": 200}}]}]},
    {"id": 9, "type": "output", "rect": {"x": 1280, "y": 0, "width": 1280, "height": 720}, "nodes": [
      {"id": 10, "type": "workspace", "name": "2", "nodes": [
        {"id": 11, "type": "con", "pid": 1234, "visible": false, "app_id": "foot",
         "rect": {"x": 1280, "y": 0, "width": 1280, "height": 720}}]}],
     "name": "HEADLESS-2"}
  ]
})";

TEST(SwayTree, ViewsWithProcessRectangleOutputAndVisibility) {
    auto windows = parse_sway_tree(TREE);
    ASSERT_TRUE(windows);
    struct Expected {
        std::int64_t id;
        std::int32_t pid;
        const char* app;
        PixelRect rect;
        PixelRect title;  // deco_rect placed within the parent's rect
        const char* output;
        bool visible;
    };
    const Expected expected[] = {
        {40, 77, "hidden", {0, 0, 10, 10}, {}, "__i3", false},
        {5, 1234, "foot", {0, 25, 640, 695}, {0, 0, 640, 25}, "HEADLESS-1", true},
        {7, 99, "XTerm", {640, 0, 640, 360}, {960, 0, 320, 25}, "HEADLESS-1", true},
        {8, 1234, "foot", {100, 50, 300, 200}, {100, 25, 300, 25}, "HEADLESS-1", true},
        {11, 1234, "foot", {1280, 0, 1280, 720}, {}, "HEADLESS-2", false},
    };
    ASSERT_EQ(windows->size(), std::size(expected));
    for (std::size_t i = 0; i < windows->size(); ++i) {
        const SwayWindow& w = (*windows)[i];
        const Expected& e = expected[i];
        EXPECT_EQ(w.id, e.id) << i;
        EXPECT_EQ(w.pid, e.pid) << i;
        EXPECT_EQ(w.app_name, e.app) << i;
        EXPECT_EQ(w.rect, e.rect) << i;
        EXPECT_EQ(w.title, e.title) << i;
        EXPECT_EQ(w.output_name, e.output) << i;
        EXPECT_EQ(w.visible, e.visible) << i;
    }
}

TEST(SwayTree, RefusesWhatIsNotOneJsonDocument) {
    for (const char* text : {"", "{", "{\"nodes\": [}", "{} {}", "[1, 2", "{\"id\": 1}x"}) {
        EXPECT_FALSE(parse_sway_tree(text)) << text;
    }
    EXPECT_TRUE(parse_sway_tree("{\"id\": 1, \"type\": \"root\"}")->empty());
}

}  // namespace
}  // namespace zv::wlroots
