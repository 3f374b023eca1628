// Outputs as displays, their ids across layout changes and connections, the lock's absence and
// the pointer self-test.
#include <cmath>

#include "wlroots_fixture.h"

namespace zv::wltest {
namespace {

bool wait_displays(InputBackend& backend, std::size_t n, std::vector<DisplayInfo>& out) {
    const auto deadline = std::chrono::steady_clock::now() + EVENT_WAIT;
    do {
        out = backend.list_displays();
        if (out.size() == n) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST_F(WlrootsTest, OutputsAreDisplaysWithIdsThatOutliveLayoutChanges) {
    EXPECT_EQ(screen.bounds.left, 0.0);
    EXPECT_EQ(screen.bounds.top, 0.0);
    EXPECT_EQ(screen.bounds.width, 1280.0);
    EXPECT_EQ(screen.bounds.height, 720.0);
    EXPECT_EQ(screen.scale, 1.0);

    ASSERT_EQ(sway->swaymsg({"create_output"}).status, 0);
    ASSERT_EQ(sway->swaymsg({"output", "HEADLESS-1", "scale", "2"}).status, 0);
    std::vector<DisplayInfo> displays;
    ASSERT_TRUE(wait_displays(*backend, 2, displays));
    const auto deadline = std::chrono::steady_clock::now() + EVENT_WAIT;
    while (displays[0].scale != 2.0 && std::chrono::steady_clock::now() < deadline)
        displays = backend->list_displays();
    EXPECT_EQ(displays[0].id, screen.id);
    EXPECT_EQ(displays[0].bounds.width, 640.0);
    EXPECT_EQ(displays[0].bounds.height, 360.0);
    EXPECT_EQ(displays[0].scale, 2.0);
    EXPECT_NE(displays[1].id, screen.id);

    // Another connection sees the same ids.
    auto other = make_wlroots_backend_for(sway->display());
    const auto seen = other->list_displays();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, displays[0].id);
    EXPECT_EQ(seen[1].id, displays[1].id);

    // Motion goes to the output the display names, in its own coordinates.
    ASSERT_EQ(backend->inject_mouse_move(displays[0], 0.5, 0.5, 0), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for(
        [](const std::vector<Event>& events) {
            for (const Event& e : events) {
                if ((e.kind == Event::Kind::Motion || e.kind == Event::Kind::Enter) &&
                    e.x == 320 && e.y == 180)
                    return true;
            }
            return false;
        },
        EVENT_WAIT))
        << recorder->events().size();
}

TEST_F(WlrootsTest, OnEveryTransformThePointerLandsWhereTheBoundsSay) {
    for (const char* transform :
         {"90", "180", "270", "flipped", "flipped-90", "flipped-180", "flipped-270", "normal"}) {
        ASSERT_EQ(sway->swaymsg({"output", "HEADLESS-1", "transform", transform}).status, 0);
        const bool turned = std::string(transform).find('9') != std::string::npos ||
                            std::string(transform).find("27") != std::string::npos;
        const double width = turned ? 720 : 1280;
        const double height = turned ? 1280 : 720;
        std::vector<DisplayInfo> displays;
        const auto deadline = std::chrono::steady_clock::now() + EVENT_WAIT;
        do {
            displays = backend->list_displays();
        } while ((displays.size() != 1 || displays[0].bounds.width != width ||
                  recorder->width() != width || recorder->height() != height) &&
                 std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(displays.size(), 1u);
        ASSERT_EQ(displays[0].bounds.width, width) << transform;
        ASSERT_EQ(displays[0].bounds.height, height) << transform;
        ASSERT_EQ(recorder->width(), width) << transform;
        for (const auto& [fx, fy] : {std::pair{0.75, 0.5}, std::pair{0.1, 0.9}}) {
            recorder->clear();
            ASSERT_EQ(backend->inject_mouse_move(displays[0], fx, fy, 0), InjectStatus::Ok);
            const double x = std::round(fx * width);
            const double y = std::round(fy * height);
            EXPECT_TRUE(recorder->wait_for(
                [&](const std::vector<Event>& events) {
                    for (const Event& e : events) {
                        if ((e.kind == Event::Kind::Motion || e.kind == Event::Kind::Enter) &&
                            e.x == x && e.y == y)
                            return true;
                    }
                    return false;
                },
                EVENT_WAIT))
                << transform << ": (" << fx << ", " << fy << ") should land at (" << x << ", " << y
                << "), last "
                << (recorder->events().empty() ? "none" : describe(recorder->events().back()));
        }
    }
}

TEST_F(WlrootsTest, LockIsUnavailableAndTheSelfTestMovesThePointer) {
    EXPECT_EQ(backend->lock_unavailable().value_or(""),
              "input lock unavailable: not supported on this desktop");
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.5, 0.5, 0), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for(
        [](const std::vector<Event>& events) {
            return !events.empty() && events.back().x == 640 && events.back().y == 360;
        },
        EVENT_WAIT));
    recorder->clear();
    EXPECT_EQ(backend->selftest_mouse_move(), std::nullopt);
    ASSERT_TRUE(wait_count(Event::Kind::Motion, 2));
    const auto moves = only(recorder->events(), {Event::Kind::Motion});
    EXPECT_EQ(moves[moves.size() - 2].x, 641);
    EXPECT_EQ(moves.back().x, 640);
}

}  // namespace
}  // namespace zv::wltest
