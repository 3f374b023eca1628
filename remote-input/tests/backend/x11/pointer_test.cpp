// Moves, clicks, a drag and the wheel, as the recording application receives them.
#include "x11_fixture.h"

namespace zv::x11test {
namespace {

TEST_F(X11Test, MoveLandsOnTheExactPixel) {
    struct Case {
        double x, y;
        int px, py;
    };
    // 1920 x 1080; the last pixel is 1919 x 1079 (the server clamps the far edge).
    const Case cases[] = {
        {0.5, 0.5, 960, 540},      {0.0, 0.0, 0, 0},
        {0.25, 0.75, 480, 810},    {0.1234, 0.5678, 237, 613},
        {1.0, 1.0, 1919, 1079},    {-3.0, 2.0, 0, 1079},
        {0.0003, 0.9995, 1, 1079}, {0.50026, 0.50047, 960, 541},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(backend->inject_mouse_move(screen, c.x, c.y, 0), InjectStatus::Ok);
        ++expected;
        ASSERT_TRUE(wait_count(Event::Kind::Move, expected)) << c.x << ", " << c.y;
        const Event last = only(recorder->events(), {Event::Kind::Move}).back();
        EXPECT_EQ(last.x, c.px) << c.x;
        EXPECT_EQ(last.y, c.py) << c.y;
    }
}

TEST_F(X11Test, ClicksArriveWithTheirButtonAtThePoint) {
    const std::pair<MouseButton, unsigned> buttons[] = {{MouseButton::Left, 1},
                                                        {MouseButton::Middle, 2},
                                                        {MouseButton::Right, 3},
                                                        {MouseButton::X1, 8},
                                                        {MouseButton::X2, 9}};
    for (const auto& [button, number] : buttons) {
        EXPECT_EQ(backend->inject_mouse_button(screen, button, true, 0.25, 0.5, 0),
                  InjectStatus::Ok);
        EXPECT_EQ(backend->inject_mouse_button(screen, button, false, 0.25, 0.5, 0),
                  InjectStatus::Ok);
    }
    ASSERT_TRUE(wait_count(Event::Kind::Release, 5));
    const auto clicks = only(recorder->events(), {Event::Kind::Press, Event::Kind::Release});
    ASSERT_EQ(clicks.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) {
        const Event& press = clicks[2 * i];
        const Event& release = clicks[2 * i + 1];
        EXPECT_EQ(press.kind, Event::Kind::Press);
        EXPECT_EQ(release.kind, Event::Kind::Release);
        EXPECT_EQ(press.detail, buttons[i].second);
        EXPECT_EQ(release.detail, buttons[i].second);
        EXPECT_EQ(press.x, 480);
        EXPECT_EQ(press.y, 540);
    }
    EXPECT_EQ(pointer_mask() & (Button1Mask | Button2Mask | Button3Mask), 0u);
}

TEST_F(X11Test, ClickCarriesTheRequestedModifiers) {
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Left, true, 0.5, 0.5,
                                           MOD_CTRL | MOD_SHIFT),
              InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Left, false, 0.5, 0.5, 0),
              InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::Release, 1));
    const auto events = recorder->events();
    const Event press = only(events, {Event::Kind::Press}).at(0);
    EXPECT_EQ(press.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask),
              unsigned(ControlMask | ShiftMask));
    // The release request asked for no modifiers: they were let go before it.
    const Event release = only(events, {Event::Kind::Release}).at(0);
    EXPECT_EQ(release.state & (ControlMask | ShiftMask), 0u);
    EXPECT_TRUE(keys_down().empty());
}

TEST_F(X11Test, DragMovesWithTheButtonHeld) {
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Left, true, 0.1, 0.1, 0),
              InjectStatus::Ok);
    for (const double f : {0.2, 0.3, 0.4}) {
        ASSERT_EQ(backend->inject_mouse_move(screen, f, f, 0), InjectStatus::Ok);
    }
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Left, false, 0.4, 0.4, 0),
              InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::Release, 1));
    const auto events = recorder->events();
    const auto pointer =
        only(events, {Event::Kind::Press, Event::Kind::Move, Event::Kind::Release});
    // Press at (192, 108), then motion with button 1 down, then the release at the end point.
    std::size_t press = 0;
    while (press < pointer.size() && pointer[press].kind != Event::Kind::Press) ++press;
    ASSERT_LT(press, pointer.size());
    EXPECT_EQ(pointer[press].x, 192);
    EXPECT_EQ(pointer[press].y, 108);
    std::vector<std::pair<int, int>> dragged;
    for (std::size_t i = press + 1; i < pointer.size(); ++i) {
        if (pointer[i].kind == Event::Kind::Move) {
            EXPECT_NE(pointer[i].state & Button1Mask, 0u);
            // A press or release moves to its point first; the server reports that motion even
            // when the pointer is already there.
            const std::pair<int, int> at{pointer[i].x, pointer[i].y};
            if (dragged.empty() || dragged.back() != at) dragged.push_back(at);
        }
    }
    const std::vector<std::pair<int, int>> expected = {{384, 216}, {576, 324}, {768, 432}};
    EXPECT_EQ(dragged, expected);
    const Event& release = pointer.back();
    EXPECT_EQ(release.kind, Event::Kind::Release);
    EXPECT_EQ(release.x, 768);
    EXPECT_NE(release.state & Button1Mask, 0u);
}

TEST_F(X11Test, WheelNotchesArriveAsButtonClicks) {
    struct Case {
        WheelDirection direction;
        int notches;
        unsigned button;
        int clicks;
    };
    const Case cases[] = {
        {WheelDirection::Up, 3, 4, 3},   {WheelDirection::Down, 1, 5, 1},
        {WheelDirection::Left, 2, 6, 2}, {WheelDirection::Right, 1, 7, 1},
        {WheelDirection::Up, -2, 5, 2},  {WheelDirection::Right, -1, 6, 1},
        {WheelDirection::Down, 0, 5, 0},
    };
    std::vector<unsigned> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(backend->inject_wheel(screen, c.direction, c.notches, 0.5, 0.25, 0),
                  InjectStatus::Ok);
        for (int i = 0; i < c.clicks; ++i) expected.push_back(c.button);
    }
    ASSERT_TRUE(wait_count(Event::Kind::Release, expected.size()));
    std::vector<unsigned> pressed;
    for (const Event& e : recorder->events()) {
        if (e.kind != Event::Kind::Press) continue;
        pressed.push_back(e.detail);
        EXPECT_EQ(e.x, 960);
        EXPECT_EQ(e.y, 270);
    }
    EXPECT_EQ(pressed, expected);
}

TEST_F(X11Test, PointerSelfTestWarpsAndComesBack) {
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.5, 0.5, 0), InjectStatus::Ok);
    EXPECT_EQ(backend->selftest_mouse_move(), std::nullopt);
    ASSERT_EQ(backend->inject_mouse_move(screen, 1.0, 0.5, 0), InjectStatus::Ok);
    EXPECT_EQ(backend->selftest_mouse_move(), std::nullopt);
    EXPECT_EQ(pointer().x, 1919);
    EXPECT_EQ(pointer().y, 540);
}

// Batched, a request's events stay with the helper until the batch ends, by flush_writes() or by
// an unbatched request, which writes them before its own: all arrive, in order.
TEST_F(X11Test, BatchedEventsWaitForTheBatchsEndAndArriveInOrder) {
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.1, 0.5, 0), InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::Move, 1));
    backend->batch_writes(true);
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.25, 0.5, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.5, 0.5, 0), InjectStatus::Ok);
    // Not written yet: the server still has the pointer where the unbatched move put it.
    EXPECT_EQ(pointer().x, 192);
    backend->batch_writes(false);
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.75, 0.5, 0), InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::Move, 4));
    backend->batch_writes(true);
    ASSERT_EQ(backend->inject_mouse_move(screen, 1.0, 0.5, 0), InjectStatus::Ok);
    EXPECT_EQ(pointer().x, 1440);
    backend->flush_writes();
    ASSERT_TRUE(wait_count(Event::Kind::Move, 5));
    std::vector<int> xs;
    for (const Event& e : only(recorder->events(), {Event::Kind::Move})) xs.push_back(e.x);
    EXPECT_EQ(xs, (std::vector<int>{192, 480, 960, 1440, 1919}));
    backend->batch_writes(false);
}

}  // namespace
}  // namespace zv::x11test
