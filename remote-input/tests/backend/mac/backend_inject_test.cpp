// Pointer, wheel and button injection and the releases of held buttons, checked against the
// events the simulated machine saw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "world.h"

namespace zv {
namespace {

namespace w = cgworld;
using test::Events;

class Injection : public test::BackendWorldTest {
protected:
    Instant now_{};
    MacBackend backend{[this] { return now_; }};
    DisplayInfo display{7, {100, 50, 800, 600}, 2.0};
};

TEST_F(Injection, WithoutThePostingGrantNothingIsPostedOrRecorded) {
    backend.inject_key(Key::Shift, true, 0);  // tracked mask 4, granted
    // Trusted for accessibility, but refused posting: every event would be dropped.
    w::set_post_event_access(false);
    EXPECT_FALSE(backend.permission_ok());
    const std::vector<InjectStatus> got = {
        backend.inject_mouse_move(display, 0.5, 0.5, 1),
        backend.inject_mouse_button(display, MouseButton::Left, true, 0.5, 0.5, 1),
        backend.inject_wheel(display, WheelDirection::Up, 1, 0.5, 0.5, 1),
        backend.inject_key(Key::A, true, 1),
        backend.inject_key(Key::Ctrl, true, 1),
        backend.inject_text("x"),
        backend.sync_state({Key::B}, 1),
    };
    for (const InjectStatus status : got) EXPECT_EQ(status, InjectStatus::NoPermission);
    EXPECT_EQ(take(), Events{});
    EXPECT_EQ(backend.state().current_mods(), 4u);
    EXPECT_TRUE(backend.state().pressed_keys().empty());
    w::set_post_event_access(true);
    EXPECT_TRUE(backend.permission_ok());
}

TEST_F(Injection, TargetPointClampsRoundsAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Rect bounds;
        double x, y;
        const char* want;
    };
    const Case cases[] = {
        {{100, 50, 800, 600}, 1.5, -0.2, "move (899.5,50) flags=0x0"},  // inside, at 1x
        {{0, 0, 801, 600}, 0.5, 0.0, "move (401,0) flags=0x0"},
        {{-801, 0, 801, 601}, 0.5, 0.5, "move (-401,301) flags=0x0"},  // halves away from zero
        {{100, 50, 800, 600}, nan, 0.25, "move (0,200) flags=0x0"},    // not the left edge
        {{100, 50, 800, 600}, 0.25, nan, "move (300,0) flags=0x0"},
        {{3e9, -3e9, 10, 10}, 0.0, 0.0, "move (2.14748e+09,-2.14748e+09) flags=0x0"},
        {{0, 0, 1440, 900},
         -std::numeric_limits<double>::infinity(),
         2.0,
         "move (0,899.5) flags=0x0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backend.inject_mouse_move({1, c.bounds, 1.0}, c.x, c.y, 0), InjectStatus::Ok);
        EXPECT_EQ(take(), Events{c.want}) << c.x << "," << c.y;
    }
    const CGPoint far = mac::target_point({1, {3e9, -3e9, 10, 10}, 1.0}, 0, 0);
    EXPECT_EQ(far.x, 2147483647.0);
    EXPECT_EQ(far.y, -2147483648.0);
    EXPECT_EQ(w::pointer().x, 0);  // the delivered move placed the pointer
    EXPECT_EQ(w::pointer().y, 899.5);
}

TEST_F(Injection, TheFarEdgeLandsInTheLastPixelOfTheSessionsDisplay) {
    // A Retina display with a 1x one to its right and one below it.
    const DisplayInfo left{1, {0, 0, 1440, 900}, 2.0};
    const DisplayInfo right{2, {1440, 0, 1920, 1080}, 1.0};
    w::set_displays({{1, {{0, 0}, {1440, 900}}, 2880, 1800},
                     {2, {{1440, 0}, {1920, 1080}}, 1920, 1080},
                     {3, {{0, 900}, {1440, 900}}, 1440, 900}});
    struct Case {
        const DisplayInfo& display;
        double x, y;
        CGPoint want;
    };
    const Case cases[] = {
        {left, 1.0, 1.0, {1439.75, 899.75}},
        {left, 7.0, 0.99999, {1439.75, 899.75}},  // clamped, and rounded onto the edge
        {left, 0.5, 1.0, {720, 899.75}},
        {left, 0.0, 0.0, {0, 0}},
        {right, 1.0, 1.0, {3359.5, 1079.5}},
        {right, 0.0, 0.5, {1440, 540}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(backend.inject_mouse_move(c.display, c.x, c.y, 0), InjectStatus::Ok);
        const CGPoint at = w::pointer();
        EXPECT_EQ(at.x, c.want.x) << c.display.id << " " << c.x << "," << c.y;
        EXPECT_EQ(at.y, c.want.y) << c.display.id << " " << c.x << "," << c.y;
        const Rect& b = c.display.bounds;
        EXPECT_TRUE(at.x >= b.left && at.x < b.left + b.width && at.y >= b.top &&
                    at.y < b.top + b.height)
            << "left the session's display";
        // At the far edge: within the display by less than one of its pixels.
        if (c.x >= 1.0) {
            EXPECT_LT(b.left + b.width - at.x, 1.0 / c.display.scale);
        }
    }
    // A click at the corner happens on the session's display too.
    backend.inject_mouse_button(left, MouseButton::Left, true, 1.0, 1.0, 0);
    backend.inject_mouse_button(left, MouseButton::Left, false, 1.0, 1.0, 0);
    EXPECT_EQ(w::app_actions(), std::vector<std::string>{"click left at (1439.75,899.75)"});
}

TEST_F(Injection, ModifierSyncPrecedesTheEventAndCarriesTheTargetMask) {
    backend.inject_mouse_move(display, 0, 0, MOD_CTRL | MOD_SHIFT);
    EXPECT_EQ(take(), (Events{"flags 59 flags=0x60003", "flags 56 flags=0x60003",
                              "move (100,50) flags=0x60003"}));
    backend.inject_mouse_move(display, 0, 0, MOD_ALT);
    EXPECT_EQ(take(), (Events{"flags 59 flags=0x80020", "flags 56 flags=0x80020",
                              "flags 58 flags=0x80020", "move (100,50) flags=0x80020"}));
    // Bits above meta mean nothing.
    backend.inject_mouse_move(display, 0, 0, MOD_ALT | 0x10);
    EXPECT_EQ(take(), Events{"move (100,50) flags=0x80020"});
    backend.inject_mouse_move(display, 0, 0, MOD_META);
    EXPECT_EQ(take(), (Events{"flags 58 flags=0x100008", "flags 55 flags=0x100008",
                              "move (100,50) flags=0x100008"}));
    EXPECT_EQ(backend.state().current_mods(), MOD_META);
}

TEST_F(Injection, ButtonsUseTheirNumbersAndEventTypes) {
    struct Case {
        MouseButton button;
        const char* down;
        const char* up;
    };
    const Case cases[] = {
        {MouseButton::Left, "leftdown (500,350) button=0 flags=0x40001",
         "leftup (500,350) button=0 flags=0x40001"},
        {MouseButton::Right, "rightdown (500,350) button=1 flags=0x40001",
         "rightup (500,350) button=1 flags=0x40001"},
        {MouseButton::Middle, "otherdown (500,350) button=2 flags=0x40001",
         "otherup (500,350) button=2 flags=0x40001"},
        {MouseButton::X1, "otherdown (500,350) button=3 flags=0x40001",
         "otherup (500,350) button=3 flags=0x40001"},
        {MouseButton::X2, "otherdown (500,350) button=4 flags=0x40001",
         "otherup (500,350) button=4 flags=0x40001"},
    };
    backend.inject_mouse_move(display, 0.5, 0.5, MOD_CTRL);
    take();
    for (const Case& c : cases) {
        EXPECT_EQ(backend.inject_mouse_button(display, c.button, true, 0.5, 0.5, MOD_CTRL),
                  InjectStatus::Ok);
        EXPECT_EQ(take(), Events{c.down});
        EXPECT_EQ(backend.inject_mouse_button(display, c.button, false, 0.5, 0.5, MOD_CTRL),
                  InjectStatus::Ok);
        EXPECT_EQ(take(), Events{c.up});
    }
    for (const w::EventRecord& e : w::posted()) EXPECT_EQ(e.field(kCGMouseEventClickState), 0);
}

TEST_F(Injection, PressIsRecordedEvenWhenItsEventCannotBeMade) {
    w::fail_event_creation(w::Creation::Mouse, true);
    EXPECT_EQ(backend.inject_mouse_button(display, MouseButton::Right, true, 0, 0, 0),
              InjectStatus::Ok);
    EXPECT_EQ(take(), Events{});
    w::fail_event_creation(w::Creation::Mouse, false);
    backend.reset_input_state();
    EXPECT_EQ(take(), Events{"rightup (720,450) button=1 flags=0x0"});
}

TEST_F(Injection, WheelMovesThenScrollsByLinesWithSignedAxes) {
    struct Case {
        WheelDirection direction;
        std::int32_t notches;
        const char* scroll;
    };
    const Case cases[] = {
        {WheelDirection::Up, 3, "scroll v=3 h=0 continuous=0 flags=0x0"},
        {WheelDirection::Down, 3, "scroll v=-3 h=0 continuous=0 flags=0x0"},
        {WheelDirection::Left, 2, "scroll v=0 h=2 continuous=0 flags=0x0"},
        {WheelDirection::Right, 2, "scroll v=0 h=-2 continuous=0 flags=0x0"},
        {WheelDirection::Down, -3, "scroll v=3 h=0 continuous=0 flags=0x0"},
        {WheelDirection::Right, std::numeric_limits<std::int32_t>::min(),
         "scroll v=0 h=2147483648 continuous=0 flags=0x0"},
        {WheelDirection::Up, 0, "scroll v=0 h=0 continuous=0 flags=0x0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backend.inject_wheel(display, c.direction, c.notches, 1.0, 1.0, 0),
                  InjectStatus::Ok);
        // The far corner, inside the display.
        EXPECT_EQ(take(), (Events{"move (899.75,649.75) flags=0x0", c.scroll})) << c.notches;
    }
    // The scroll event starts at the pointer, which the move just placed.
    backend.inject_wheel(display, WheelDirection::Up, 1, 0, 0, MOD_SHIFT);
    const std::vector<w::EventRecord> events = w::posted();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(w::describe(events[2]), "scroll v=1 h=0 continuous=0 flags=0x20002");
    EXPECT_EQ(events[2].location.x, 100);
    EXPECT_EQ(events[2].location.y, 50);
}

TEST_F(Injection, WheelWithoutAScrollEventIsInvalidAfterTheMove) {
    w::fail_event_creation(w::Creation::Empty, true);
    EXPECT_EQ(backend.inject_wheel(display, WheelDirection::Down, 1, 0, 0, MOD_ALT),
              InjectStatus::InvalidCoordinates);
    EXPECT_EQ(take(), (Events{"flags 58 flags=0x80020", "move (100,50) flags=0x80020"}));
}

TEST_F(Injection, ResetReleasesButtonsThenKeysThenModifiers) {
    backend.inject_mouse_button(display, MouseButton::Left, true, 0, 0, 0);
    backend.inject_mouse_button(display, MouseButton::X2, true, 1, 1, 0);
    backend.inject_key(Key::A, true, 0);
    backend.inject_key(Key::B, true, 0);
    backend.sync_state({Key::A, Key::B, Key::Insert}, MOD_CTRL | MOD_META);
    take();
    w::set_pointer({5, 6});

    backend.reset_input_state();
    const Events got = take();
    ASSERT_EQ(got.size(), 6u);
    // Within buttons and within keys the tracker's order holds, which is unspecified.
    EXPECT_EQ((std::set<std::string>{got[0], got[1]}),
              (std::set<std::string>{"leftup (5,6) button=0 flags=0x0",
                                     "otherup (5,6) button=4 flags=0x0"}));
    EXPECT_EQ((std::set<std::string>{got[2], got[3]}),
              (std::set<std::string>{"keyup 0 flags=0x0", "keyup 11 flags=0x0"}));
    EXPECT_EQ(got[4], "flags 59 flags=0x0");
    EXPECT_EQ(got[5], "flags 55 flags=0x0");
    EXPECT_EQ(backend.state().current_mods(), 0u);
    EXPECT_TRUE(backend.state().pressed_keys().empty());

    backend.reset_input_state();
    EXPECT_EQ(take(), Events{});
}

TEST_F(Injection, ReleaseWithoutAPointerProbeHappensAtTheOrigin) {
    backend.inject_mouse_button(display, MouseButton::Middle, true, 0.5, 0.5, 0);
    take();
    w::fail_event_creation(w::Creation::Empty, true);
    backend.reset_input_state();
    EXPECT_EQ(take(), Events{"otherup (0,0) button=2 flags=0x0"});
}

TEST_F(Injection, StuckButtonsAreReleasedOnlyAfterSilence) {
    backend.inject_mouse_button(display, MouseButton::Left, true, 0.5, 0.5, MOD_SHIFT);
    take();
    now_ += std::chrono::seconds(4);
    backend.note_activity();
    now_ += std::chrono::seconds(5);
    EXPECT_EQ(backend.release_stuck_buttons(std::chrono::seconds(5)), 0u);
    EXPECT_EQ(take(), Events{});
    now_ += std::chrono::nanoseconds(1);
    EXPECT_EQ(backend.release_stuck_buttons(std::chrono::seconds(5)), 1u);
    // Flags 0 although shift is tracked: a release carries no modifiers.
    EXPECT_EQ(take(), Events{"leftup (500,350) button=0 flags=0x0"});
    EXPECT_EQ(backend.release_stuck_buttons(std::chrono::seconds(5)), 0u);
}

}  // namespace
}  // namespace zv
