// Outputs as displays, their ids across layout changes and connections, the lock's absence and
// the pointer self-test.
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
