// The X11 stream's owners without a server: which parts a frame fetches again and counts as
// changed (damage, black-out), and the pointer drawn in and taken out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "black_out.h"
#include "cursor_overlay.h"
#include "damage_tracker.h"
#include "window_tree.h"

namespace zv::x11 {
namespace {

using Rects = std::vector<PixelRect>;

Rects sorted(Rects rects) {
    std::sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) {
        return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
    });
    rects.erase(std::remove_if(rects.begin(), rects.end(), [](auto& r) { return r.empty(); }),
                rects.end());
    return rects;
}

std::vector<xcb_rectangle_t> region_of(const Rects& rects) {
    std::vector<xcb_rectangle_t> out;
    for (const auto& r : rects) {
        out.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                       static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)});
    }
    return out;
}

TEST(DamageTracker, FetchesWhatWasDamagedAndCountsItTouchedInPictureCoordinates) {
    struct Case {
        const char* name;
        Rects damaged;  // root coordinates
        Rects also_refetched;
        Rects expect_refetch;
        Rects expect_touched;  // after the grab, picture at (100, 50)
    };
    Rects many;
    for (int i = 0; i < DamageTracker::MOST_PARTS + 1; ++i) many.push_back({200 + 2 * i, 60, 1, 1});
    Rects most(many.begin(), many.end() - 1);
    Rects most_touched;
    for (const auto& r : most) most_touched.push_back({r.x - 100, r.y - 50, r.width, r.height});
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, {}},
        {"two parts",
         {{100, 50, 10, 10}, {300, 70, 4, 4}},
         {},
         {{100, 50, 10, 10}, {300, 70, 4, 4}},
         {{0, 0, 10, 10}, {200, 20, 4, 4}}},
        {"as many parts as fetched one by one", most, {}, most, most_touched},
        {"more parts: what bounds them", many, {}, {{200, 60, 65, 1}}, {{100, 10, 65, 1}}},
        {"parts fetched again for the black-out",
         {{100, 50, 2, 2}},
         {{400, 80, 8, 8}},
         {{100, 50, 2, 2}, {400, 80, 8, 8}},
         {{0, 0, 2, 2}, {300, 30, 8, 8}}},
    };
    for (const auto& c : cases) {
        DamageTracker damage;
        const auto region = region_of(c.damaged);
        xcb_rectangle_t extents{};
        if (!c.damaged.empty()) {
            int left = c.damaged[0].x, top = c.damaged[0].y, right = left, bottom = top;
            for (const auto& r : c.damaged) {
                left = std::min(left, r.x);
                top = std::min(top, r.y);
                right = std::max(right, r.x + r.width);
                bottom = std::max(bottom, r.y + r.height);
            }
            extents = region_of({{left, top, right - left, bottom - top}})[0];
        }
        // A frame before leaves nothing behind.
        damage.begin_frame({100, 50, 640, 480}, extents, region.data(),
                           static_cast<int>(region.size()));
        damage.touch({1, 1, 1, 1});
        damage.begin_frame({100, 50, 640, 480}, extents, region.data(),
                           static_cast<int>(region.size()));
        damage.refetch(c.also_refetched);
        EXPECT_EQ(sorted(damage.refetch_parts()), sorted(c.expect_refetch)) << c.name;
        EXPECT_TRUE(damage.touched().empty()) << c.name;
        damage.grabbed();
        EXPECT_EQ(sorted(damage.touched()), sorted(c.expect_touched)) << c.name;
    }
}

TEST(BlackOut, FetchesAgainWhatStoppedBeingBlackAndTouchesWhatBecameBlack) {
    const PixelRect picture{0, 0, 640, 480};
    const StackedWindow at10{{10, 10, 20, 20}, true};
    const StackedWindow at100{{100, 10, 20, 20}, true};
    const StackedWindow cover{{0, 0, 640, 480}, false};
    struct Step {
        const char* name;
        std::vector<StackedWindow> stack;
        Rects expect_refetch;
        Rects expect_touched;
    };
    // One black-out through a sequence of frames.
    const std::vector<Step> steps = {
        {"appears", {at10}, {}, {{10, 10, 20, 20}}},
        {"stays", {at10}, {}, {}},
        {"moves", {at100}, {{10, 10, 20, 20}}, {{100, 10, 20, 20}, {10, 10, 20, 20}}},
        {"covered by another window", {at100, cover}, {{100, 10, 20, 20}}, {{100, 10, 20, 20}}},
        {"comes back", {cover, at10}, {}, {{10, 10, 20, 20}}},
        {"goes", {}, {{10, 10, 20, 20}}, {{10, 10, 20, 20}}},
    };
    BlackOut black_out;
    EXPECT_TRUE(black_out.stale());
    for (const auto& step : steps) {
        black_out.update(step.stack, false);
        EXPECT_FALSE(black_out.stale()) << step.name;
        DamageTracker damage;
        damage.begin_frame(picture, {}, nullptr, 0);
        black_out.before_grab(damage);
        EXPECT_EQ(sorted(damage.refetch_parts()), sorted(step.expect_refetch)) << step.name;
        damage.grabbed();
        EXPECT_EQ(sorted(damage.touched()), sorted(step.expect_touched)) << step.name;
        EXPECT_FALSE(black_out.differs_from_painted()) << step.name;
    }
}

TEST(BlackOut, OfManyWindowsOnlyThePartsThatChangedAreFetchedOrTouched) {
    std::vector<StackedWindow> stack;
    for (int i = 0; i < 100; ++i) stack.push_back({{(i % 10) * 50, (i / 10) * 40, 40, 30}, true});
    BlackOut black_out;
    DamageTracker damage;
    damage.begin_frame({0, 0, 640, 480}, {}, nullptr, 0);
    black_out.update(stack, false);
    black_out.before_grab(damage);
    damage.grabbed();
    EXPECT_EQ(damage.touched().size(), 100u);
    // One window moves within its own row: its old and new place, and nothing else.
    stack[55].rect.x += 3;
    damage.begin_frame({0, 0, 640, 480}, {}, nullptr, 0);
    black_out.update(stack, false);
    black_out.before_grab(damage);
    EXPECT_EQ(damage.refetch_parts(), (Rects{{250, 200, 40, 30}}));
    damage.grabbed();
    EXPECT_EQ(sorted(damage.touched()), sorted({{250, 200, 40, 30}, {253, 200, 40, 30}}));
}

TEST(BlackOut, AWindowMovedDuringTheGrabIsBlackAtBothPlacesAndLookedAtAgain) {
    BlackOut black_out;
    DamageTracker damage;
    damage.begin_frame({0, 0, 640, 480}, {}, nullptr, 0);
    black_out.update({{{10, 10, 20, 20}, true}}, false);
    black_out.before_grab(damage);
    damage.grabbed();
    black_out.update({{{100, 10, 20, 20}, true}}, true);
    EXPECT_TRUE(black_out.stale());
    EXPECT_EQ(sorted(black_out.parts()), sorted({{10, 10, 20, 20}, {100, 10, 20, 20}}));
    black_out.after_grab(damage);
    EXPECT_EQ(sorted(damage.touched()), sorted({{10, 10, 20, 20}, {100, 10, 20, 20}}));
    EXPECT_TRUE(damage.refetch_parts().empty());
}

TEST(BlackOut, PaintsInThePicturesCoordinates) {
    std::vector<std::uint32_t> pixels(16 * 16, 0xFFFFFFFF);
    const ArgbImage image{reinterpret_cast<std::uint8_t*>(pixels.data()), 16 * 4, 16, 16};
    BlackOut black_out;
    black_out.update({{{104, 52, 2, 2}, true}}, false);
    black_out.paint(image, {100, 50, 16, 16});
    EXPECT_EQ(pixels[2 * 16 + 4] & 0xFFFFFF, 0u);
    EXPECT_EQ(pixels[3 * 16 + 5] & 0xFFFFFF, 0u);
    EXPECT_EQ(pixels[2 * 16 + 3] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(
        std::count_if(pixels.begin(), pixels.end(), [](auto p) { return (p & 0xFFFFFF) == 0; }), 4);
}

TEST(BlackOut, AKeptPictureIsPaintedOnlyWhereTheGrabFetchedOrAPartCame) {
    std::vector<std::uint32_t> pixels(16 * 16, 0xFFFFFFFF);
    const ArgbImage image{reinterpret_cast<std::uint8_t*>(pixels.data()), 16 * 4, 16, 16};
    auto black = [&](int x, int y) { return (pixels[y * 16 + x] & 0xFFFFFF) == 0; };
    BlackOut black_out;
    DamageTracker damage;
    damage.begin_frame({0, 0, 16, 16}, {}, nullptr, 0);
    black_out.update({{{0, 0, 8, 8}, true}}, false);
    black_out.before_grab(damage);
    black_out.after_grab(damage);
    black_out.paint(image, {0, 0, 16, 16}, &damage.refetch_parts());  // the part came: painted
    EXPECT_TRUE(black(0, 0) && black(7, 7));
    // The next grab fetches a strip across the part: painted again there, only there.
    std::fill(pixels.begin(), pixels.end(), 0xFFFFFFFF);
    const std::vector<xcb_rectangle_t> strip = {{0, 2, 16, 2}};
    damage.begin_frame({0, 0, 16, 16}, strip[0], strip.data(), 1);
    black_out.update({{{0, 0, 8, 8}, true}}, false);
    black_out.before_grab(damage);
    black_out.after_grab(damage);
    black_out.paint(image, {0, 0, 16, 16}, &damage.refetch_parts());
    EXPECT_TRUE(black(0, 2) && black(7, 3));
    EXPECT_FALSE(black(8, 2));
    EXPECT_FALSE(black(0, 0)) << "kept black from the frame before, not painted again";
    // A picture not kept: all of it.
    black_out.paint(image, {0, 0, 16, 16});
    EXPECT_TRUE(black(0, 0) && black(7, 7));
}

TEST(CursorOverlay, AMoveMattersWhenThePointerIsOrWasNearTheMonitor) {
    const PixelRect monitor{1000, 0, 800, 600};
    struct Case {
        const char* name;
        int from_x, from_y, to_x, to_y;
        bool matters;
        int kept_x;  // the place the overlay keeps after the look
    };
    const std::vector<Case> cases = {
        {"not moved", 1200, 300, 1200, 300, false, 1200},
        {"within", 1200, 300, 1210, 300, true, 1200},
        {"in from far away", 100, 300, 1200, 300, true, 100},
        {"out to far away", 1200, 300, 100, 300, true, 1200},
        {"far away both", 100, 300, 200, 300, false, 200},
        {"a pointer's size off the left edge", 100, 300, 1000 - 64, 300, true, 100},
        {"just beyond that", 100, 300, 1000 - 65, 300, false, 1000 - 65},
    };
    for (const auto& c : cases) {
        CursorOverlay cursor;
        cursor.set_position(c.from_x, c.from_y);
        EXPECT_EQ(cursor.move_matters(c.to_x, c.to_y, monitor), c.matters) << c.name;
        EXPECT_EQ(cursor.x(), c.kept_x) << c.name;
    }
    // A large pointer widens the margin to its size.
    CursorOverlay large;
    CursorImage image;
    image.width = 128;
    image.height = 128;
    image.pixels.assign(128 * 128, 0);
    large.set_image(image);
    large.set_position(100, 300);
    EXPECT_TRUE(large.move_matters(1000 - 128, 300, monitor));
}

TEST(CursorOverlay, DrawsOverACopyAndPutsThePictureBackTouchingOldAndNewPlaces) {
    struct Case {
        const char* name;
        int x, y;                // the pointer (root coordinates; the picture is at (100, 50))
        PixelRect expect_drawn;  // picture coordinates
    };
    const std::vector<Case> cases = {
        {"inside", 105, 55, {4, 4, 3, 2}},
        {"clipped at the top left", 100, 50, {0, 0, 2, 1}},
        {"clipped at the bottom right", 115, 65, {14, 14, 2, 2}},
        {"outside", 300, 300, {}},
    };
    CursorImage image;
    image.width = 3;
    image.height = 2;
    image.xhot = 1;
    image.yhot = 1;
    image.pixels.assign(6, 0xFFFFFFFF);
    PixelRect before{};
    CursorOverlay cursor;
    cursor.set_image(image);
    std::vector<std::uint32_t> pixels(16 * 16);
    std::iota(pixels.begin(), pixels.end(), 0xFF000000u);
    const auto original = pixels;
    const ArgbImage picture{reinterpret_cast<std::uint8_t*>(pixels.data()), 16 * 4, 16, 16};
    for (const auto& c : cases) {
        cursor.set_position(c.x, c.y);
        DamageTracker damage;
        damage.begin_frame({100, 50, 16, 16}, {}, nullptr, 0);
        cursor.draw(picture, {100, 50, 16, 16}, damage);
        EXPECT_EQ(sorted(damage.touched()), sorted({before, c.expect_drawn})) << c.name;
        const auto white = std::count(pixels.begin(), pixels.end(), 0xFFFFFFFFu);
        EXPECT_EQ(white, long{c.expect_drawn.width} * std::max(c.expect_drawn.height, 0)) << c.name;
        cursor.restore(picture);
        EXPECT_EQ(pixels, original) << c.name;
        before = c.expect_drawn;
    }
    // No image: nothing drawn, the last place still touched.
    CursorOverlay bare;
    DamageTracker damage;
    damage.begin_frame({100, 50, 16, 16}, {}, nullptr, 0);
    bare.draw(picture, {100, 50, 16, 16}, damage);
    EXPECT_EQ(sorted(damage.touched()), Rects{});
    EXPECT_EQ(pixels, original);
}

// Structure events on the root as the server sends them, for the window tree.
constexpr xcb_window_t ROOT = 1;

xcb_generic_event_t as_event(const void* specific, std::size_t size) {
    xcb_generic_event_t event{};
    std::memcpy(&event, specific, std::min(size, sizeof event));
    return event;
}
template <class E>
xcb_generic_event_t event_of(E e, std::uint8_t type) {
    e.response_type = type;
    return as_event(&e, sizeof e);
}
xcb_generic_event_t created(xcb_window_t w, int x, int y, int width, int height) {
    xcb_create_notify_event_t e{};
    e.parent = ROOT;
    e.window = w;
    e.x = static_cast<std::int16_t>(x);
    e.y = static_cast<std::int16_t>(y);
    e.width = static_cast<std::uint16_t>(width);
    e.height = static_cast<std::uint16_t>(height);
    return event_of(e, XCB_CREATE_NOTIFY);
}
xcb_generic_event_t mapped(xcb_window_t w) {
    xcb_map_notify_event_t e{};
    e.window = w;
    return event_of(e, XCB_MAP_NOTIFY);
}
xcb_generic_event_t unmapped(xcb_window_t w) {
    xcb_unmap_notify_event_t e{};
    e.window = w;
    return event_of(e, XCB_UNMAP_NOTIFY);
}
xcb_generic_event_t destroyed(xcb_window_t w) {
    xcb_destroy_notify_event_t e{};
    e.window = w;
    return event_of(e, XCB_DESTROY_NOTIFY);
}
xcb_generic_event_t configured(xcb_window_t w, int x, int y, int width, int height,
                               xcb_window_t above) {
    xcb_configure_notify_event_t e{};
    e.window = w;
    e.above_sibling = above;
    e.x = static_cast<std::int16_t>(x);
    e.y = static_cast<std::int16_t>(y);
    e.width = static_cast<std::uint16_t>(width);
    e.height = static_cast<std::uint16_t>(height);
    return event_of(e, XCB_CONFIGURE_NOTIFY);
}
xcb_generic_event_t reparented(xcb_window_t w, xcb_window_t parent) {
    xcb_reparent_notify_event_t e{};
    e.window = w;
    e.parent = parent;
    return event_of(e, XCB_REPARENT_NOTIFY);
}
xcb_generic_event_t circulated(xcb_window_t w, std::uint8_t place) {
    xcb_circulate_notify_event_t e{};
    e.window = w;
    e.place = place;
    return event_of(e, XCB_CIRCULATE_NOTIFY);
}

xcb_generic_event_t property_changed(xcb_window_t w, xcb_atom_t atom) {
    xcb_property_notify_event_t e{};
    e.window = w;
    e.atom = atom;
    return event_of(e, XCB_PROPERTY_NOTIFY);
}

std::vector<std::uint32_t> shown(const WindowTree& tree) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : tree.entries()) {
        if (e.viewable) ids.push_back(e.id);
    }
    return ids;
}

TEST(WindowTree, FollowsTheStackFromEventsAndAsksOnlyAboutWindowsMappedOrGivenAClient) {
    struct Step {
        const char* name;
        xcb_generic_event_t event;
        bool changes;
        std::vector<std::uint32_t> shown_bottom_first;
        std::vector<std::uint32_t> to_look_at;
    };
    const std::vector<Step> steps = {
        {"created, not mapped", created(10, 0, 0, 100, 100), false, {}, {}},
        {"mapped", mapped(10), true, {10}, {10}},
        {"a second one on top", created(11, 50, 50, 10, 10), false, {10}, {}},
        {"mapped too", mapped(11), true, {10, 11}, {11}},
        {"moved", configured(11, 60, 50, 10, 10, 10), true, {10, 11}, {}},
        {"configured without a change", configured(11, 60, 50, 10, 10, 10), false, {10, 11}, {}},
        {"lowered to the bottom", configured(11, 60, 50, 10, 10, XCB_NONE), true, {11, 10}, {}},
        {"raised above the other", configured(11, 60, 50, 10, 10, 10), true, {10, 11}, {}},
        {"circulated down", circulated(11, XCB_PLACE_ON_BOTTOM), true, {11, 10}, {}},
        {"circulated up", circulated(11, XCB_PLACE_ON_TOP), true, {10, 11}, {}},
        {"a client reparented into it leaves the root", reparented(11, 10), true, {10}, {10}},
        {"unmapped", unmapped(10), true, {}, {}},
        {"mapped again: asked again", mapped(10), true, {10}, {10}},
        {"someone else's child", reparented(99, 12345), false, {10}, {}},
        {"destroyed", destroyed(10), true, {}, {}},
        {"unknown window", mapped(77), false, {}, {}},
    };
    WindowTree tree;
    std::vector<std::uint32_t> ids;
    for (const auto& step : steps) {
        EXPECT_EQ(tree.apply(step.event, ROOT), step.changes) << step.name;
        EXPECT_EQ(shown(tree), step.shown_bottom_first) << step.name;
        tree.unlooked(ids);
        EXPECT_EQ(ids, step.to_look_at) << step.name;
        for (std::uint32_t id : ids) {
            TopLevelWindow looked;
            looked.id = id;
            looked.viewable = true;
            for (const auto& e : tree.entries()) {
                if (e.id == id) looked.rect = e.rect;
            }
            looked.clients.push_back({});
            tree.looked(looked, id == 10);
        }
    }
}

TEST(WindowTree, TheStackCarriesWhoIsExcludedAndFramesWithoutAClientAreLookedAtAgain) {
    WindowTree tree;
    TopLevelWindow framed;
    framed.id = 20;
    framed.rect = {0, 0, 40, 40};
    framed.viewable = true;  // managed, no client marked yet
    TopLevelWindow popup;
    popup.id = 21;
    popup.rect = {10, 10, 5, 5};
    popup.viewable = true;
    popup.override_redirect = true;
    TopLevelWindow input;
    input.id = 22;
    input.rect = {0, 0, 100, 100};
    input.viewable = true;
    input.drawn = false;
    tree.reset({framed, popup, input});
    tree.looked(framed, true);
    tree.looked(popup, false);
    tree.looked(input, false);
    std::vector<StackedWindow> stack;
    tree.stack(stack);
    ASSERT_EQ(stack.size(), 2u);  // nothing of an InputOnly window shows
    EXPECT_TRUE(stack[0].excluded);
    EXPECT_FALSE(stack[1].excluded);
    EXPECT_TRUE(tree.recheck_waiting());
    std::vector<std::uint32_t> ids;
    tree.unlooked(ids);
    EXPECT_EQ(ids, std::vector<std::uint32_t>{20});
    framed.clients.push_back({});
    tree.looked(framed, true);
    EXPECT_FALSE(tree.recheck_waiting());
    // A window asked about that is gone by the answer no longer shows.
    ASSERT_TRUE(tree.apply(mapped(21), ROOT));
    tree.forget_unlooked();
    tree.stack(stack);
    EXPECT_EQ(stack.size(), 1u);
}

TEST(WindowTree, AClientThatChangesWhatItSaysOfItsProcessIsAskedAboutAgain) {
    const xcb_atom_t pid_atom = 300;
    const xcb_atom_t title_atom = 301;
    WindowTree tree;
    tree.set_owner_properties({pid_atom, XCB_ATOM_WM_CLIENT_MACHINE});
    TopLevelWindow frame;
    frame.id = 30;
    frame.rect = {0, 0, 40, 40};
    frame.viewable = true;
    frame.clients.push_back({31, 0, ""});
    TopLevelWindow hidden;
    hidden.id = 32;
    hidden.clients.push_back({32, 0, ""});
    tree.reset({frame, hidden});
    tree.looked(frame, false);
    tree.looked(hidden, false);
    struct Case {
        const char* name;
        xcb_generic_event_t event;
        bool changes;
        std::vector<std::uint32_t> to_look_at;
    };
    const std::vector<Case> cases = {
        {"another property of the client", property_changed(31, title_atom), false, {}},
        {"the client's pid", property_changed(31, pid_atom), true, {30}},
        {"the client's machine", property_changed(31, XCB_ATOM_WM_CLIENT_MACHINE), true, {30}},
        {"the frame's own", property_changed(30, pid_atom), true, {30}},
        {"a window not shown", property_changed(32, pid_atom), false, {}},
        {"a window not known", property_changed(99, pid_atom), false, {}},
    };
    std::vector<std::uint32_t> ids;
    for (const auto& c : cases) {
        EXPECT_EQ(tree.apply(c.event, ROOT), c.changes) << c.name;
        tree.unlooked(ids);
        EXPECT_EQ(ids, c.to_look_at) << c.name;
        tree.looked(frame, true);
    }
}

}  // namespace
}  // namespace zv::x11
