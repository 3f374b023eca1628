// What a Mac application makes of the helper's pointer and text input: drags, double and
// triple clicks, typed text. The simulated front application reads events as AppKit does.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <chrono>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_pointer.h"
#include "world.h"

namespace zv {
namespace {

namespace w = cgworld;
using namespace std::chrono_literals;
using test::Events;
using Actions = std::vector<std::string>;

class Gestures : public test::BackendWorldTest {
protected:
    // The default display is 1440 x 900 points at the origin, so fractions of whole points
    // land exactly on them.
    void move(double px, double py) {
        ASSERT_EQ(backend.inject_mouse_move(display, px / 1440, py / 900, 0), InjectStatus::Ok);
    }
    void button(MouseButton b, bool down, double px, double py) {
        ASSERT_EQ(backend.inject_mouse_button(display, b, down, px / 1440, py / 900, 0),
                  InjectStatus::Ok);
    }
    void click(MouseButton b, double px, double py) {
        button(b, true, px, py);
        button(b, false, px, py);
    }
    // Click states of the button events posted since the last call (which clears the logs).
    std::vector<std::int64_t> click_states() {
        std::vector<std::int64_t> out;
        for (const w::EventRecord& e : w::posted()) {
            if (e.type != kCGEventMouseMoved && e.type != kCGEventScrollWheel &&
                e.type != kCGEventLeftMouseDragged) {
                out.push_back(e.field(kCGMouseEventClickState));
            }
        }
        w::clear_logs();
        return out;
    }

    Instant now_{};
    MacBackend backend{[this] { return now_; }};
    DisplayInfo display{1, {0, 0, 1440, 900}, 2.0};
};

TEST_F(Gestures, MovesWithTheLeftButtonHeldAreADrag) {
    button(MouseButton::Left, true, 100, 100);
    move(150, 120);
    move(300, 200);
    button(MouseButton::Left, false, 300, 200);
    EXPECT_EQ(w::app_actions(), Actions{"drag left from (100,100) to (300,200)"});
    EXPECT_EQ(take(), (Events{
                          "leftdown (100,100) button=0 flags=0x0",
                          "leftdrag (150,120) button=0 flags=0x0",
                          "leftdrag (300,200) button=0 flags=0x0",
                          "leftup (300,200) button=0 flags=0x0",
                      }));
    // Released, a move is a plain move again.
    move(310, 210);
    EXPECT_EQ(take(), Events{"move (310,210) flags=0x0"});
}

TEST_F(Gestures, TheLowestHeldButtonDrags) {
    struct Step {
        MouseButton button;
        bool down;
        const char* move;  // what a following move posts
    };
    const Step steps[] = {
        {MouseButton::X2, true, "otherdrag (5,5) button=4 flags=0x0"},
        {MouseButton::Middle, true, "otherdrag (5,5) button=2 flags=0x0"},
        {MouseButton::Right, true, "rightdrag (5,5) button=1 flags=0x0"},
        {MouseButton::Left, true, "leftdrag (5,5) button=0 flags=0x0"},
        {MouseButton::Left, false, "rightdrag (5,5) button=1 flags=0x0"},
        {MouseButton::Right, false, "otherdrag (5,5) button=2 flags=0x0"},
        {MouseButton::Middle, false, "otherdrag (5,5) button=4 flags=0x0"},
        {MouseButton::X2, false, "move (5,5) flags=0x0"},
    };
    for (const Step& s : steps) {
        button(s.button, s.down, 5, 5);
        w::clear_logs();
        move(5, 5);
        EXPECT_EQ(take(), Events{s.move}) << static_cast<int>(s.button) << " " << s.down;
    }
    // The wheel's move follows the same rule.
    button(MouseButton::Right, true, 5, 5);
    w::clear_logs();
    ASSERT_EQ(backend.inject_wheel(display, WheelDirection::Down, 1, 10.0 / 1440, 0, 0),
              InjectStatus::Ok);
    button(MouseButton::Right, false, 10, 0);
    EXPECT_EQ(w::app_actions(), (Actions{"scroll v=-1 h=0", "drag right from (5,5) to (10,0)"}));
    EXPECT_EQ(take(), (Events{"rightdrag (10,0) button=1 flags=0x0",
                              "scroll v=-1 h=0 continuous=0 flags=0x0",
                              "rightup (10,0) button=1 flags=0x0"}));
}

TEST_F(Gestures, QuickClicksInPlaceAreDoubleAndTripleClicksThenStartAgain) {
    for (int i = 0; i < 4; ++i) {
        click(MouseButton::Left, 400, 300);
        now_ += 200ms;
    }
    EXPECT_EQ(w::app_actions(), (Actions{
                                    "click left at (400,300)",
                                    "double-click left at (400,300)",
                                    "triple-click left at (400,300)",
                                    "click left at (400,300)",
                                }));
    // Each release carries its press's count.
    EXPECT_EQ(click_states(), (std::vector<std::int64_t>{1, 1, 2, 2, 3, 3, 1, 1}));
}

TEST_F(Gestures, TheCountStartsAgainOutsideTheIntervalTheDistanceOrTheButton) {
    struct Case {
        const char* name;
        Duration pause;
        double second_x;      // where the second click lands
        double move_between;  // x of a move between the clicks, or < 0 for none
        MouseButton between;  // a click of this button between, unless it is the first's
        std::int64_t want;    // the second press's click state
    };
    const Case cases[] = {
        {"within the interval", mac::DEFAULT_DOUBLE_CLICK_INTERVAL, 400, -1, MouseButton::Left, 2},
        {"past the interval", mac::DEFAULT_DOUBLE_CLICK_INTERVAL + 1ns, 400, -1, MouseButton::Left,
         1},
        {"a few points off", 100ms, 404, -1, MouseButton::Left, 2},
        {"too far off", 100ms, 405, -1, MouseButton::Left, 1},
        {"a small move between", 100ms, 400, 403, MouseButton::Left, 2},
        {"a move away and back", 100ms, 400, 420, MouseButton::Left, 1},
        {"another button between", 100ms, 400, -1, MouseButton::Right, 1},
    };
    for (const Case& c : cases) {
        w::reset();
        backend.reset_input_state();
        click(MouseButton::Left, 400, 300);
        if (c.move_between >= 0) move(c.move_between, 300);
        if (c.between != MouseButton::Left) click(c.between, 400, 300);
        now_ += c.pause;
        w::clear_logs();
        click(MouseButton::Left, c.second_x, 300);
        EXPECT_EQ(click_states(), (std::vector<std::int64_t>{c.want, c.want})) << c.name;
        now_ += 10s;
    }
    // The application's view of the first case.
    w::reset();
    click(MouseButton::Right, 50, 60);
    now_ += 100ms;
    click(MouseButton::Right, 51, 61);
    EXPECT_EQ(w::app_actions(),
              (Actions{"click right at (50,60)", "double-click right at (51,61)"}));
}

TEST_F(Gestures, TheDoubleClickIntervalIsTheUsersSetting) {
    const std::string key = "com.apple.mouse.doubleClickThreshold";
    struct Case {
        std::optional<double> setting;  // seconds
        Duration pause;
        std::int64_t want;
    };
    const Case cases[] = {
        {std::nullopt, 500ms, 2},
        {std::nullopt, 501ms, 1},
        {0.25, 250ms, 2},
        {0.25, 300ms, 1},
        {1.5, 1400ms, 2},
        {1.5, 1501ms, 1},
        {0.0, 500ms, 2},  // no usable setting:
                          // the default
        {-1.0, 501ms, 1},
        {std::nan(""), 500ms, 2},
    };
    for (const Case& c : cases) {
        w::reset();
        backend.reset_input_state();
        w::set_preference(key, c.setting);
        click(MouseButton::Left, 400, 300);
        now_ += c.pause;
        w::clear_logs();
        click(MouseButton::Left, 400, 300);
        EXPECT_EQ(click_states(), (std::vector<std::int64_t>{c.want, c.want}))
            << (c.setting ? *c.setting : -99) << " " << c.pause.count();
        now_ += 10s;
    }
    // `defaults write -g` stores a string; the system reads it as the number it holds.
    struct TextCase {
        const char* setting;
        Duration pause;
        std::int64_t want;
    };
    const TextCase texts[] = {
        {"1.2", 1100ms, 2},
        {"1.2", 1300ms, 1},
        {"fast", 500ms, 2},
        {"fast", 501ms, 1},
    };
    for (const TextCase& c : texts) {
        w::reset();
        backend.reset_input_state();
        w::set_preference_text(key, c.setting);
        click(MouseButton::Left, 400, 300);
        now_ += c.pause;
        w::clear_logs();
        click(MouseButton::Left, 400, 300);
        EXPECT_EQ(click_states(), (std::vector<std::int64_t>{c.want, c.want}))
            << c.setting << " " << c.pause.count();
        now_ += 10s;
    }
}

TEST_F(Gestures, ButtonsTheHelperReleasesItselfEndTheSequence) {
    button(MouseButton::Left, true, 400, 300);
    now_ += 100ms;
    backend.reset_input_state();  // releases the held button at the pointer
    click(MouseButton::Left, 400, 300);
    EXPECT_EQ(w::app_actions(), (Actions{"click left at (400,300)", "click left at (400,300)"}));
    EXPECT_EQ(click_states(), (std::vector<std::int64_t>{1, 1, 1, 1}));
}

TEST_F(Gestures, TypedTextArrivesWhole) {
    EXPECT_EQ(backend.inject_text("h\xC3\xA9llo"), InjectStatus::Ok);
    EXPECT_EQ(w::app_text(), "h\xC3\xA9llo");
    w::clear_logs();
    // Longer than one event carries, with a surrogate pair across the first boundary.
    const std::string long_text = "0123456789012345678\xF0\x9F\x98\x80 and more text after it";
    EXPECT_EQ(backend.inject_text(long_text), InjectStatus::Ok);
    EXPECT_EQ(w::app_text(), long_text);
}

}  // namespace
}  // namespace zv
