#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "service/clock.h"
#include "service/input_state.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A clock the test moves by hand; safe to read from several threads.
class FakeClock {
public:
    Instant now() const { return Instant{} + 1h + Duration(offset_->load()); }
    void advance(Duration d) { offset_->fetch_add(d.count()); }
    InputState::Clock fn() const {
        return [offset = offset_] { return Instant{} + 1h + Duration(offset->load()); };
    }

private:
    std::shared_ptr<std::atomic<Duration::rep>> offset_ =
        std::make_shared<std::atomic<Duration::rep>>(0);
};

std::vector<std::string_view> names(const std::vector<Key>& keys) {
    std::vector<std::string_view> out;
    for (Key k : keys) out.push_back(key_wire_name(k));
    return out;
}

TEST(InputStateKeys, PressedKeysSortByIdentifierNotWireName) {
    InputState state;
    for (Key k : {Key::F2, Key::F10, Key::A}) state.note_pressed(k, true);
    EXPECT_THAT(names(state.pressed_keys()), ElementsAre("a", "f10", "f2"));
    state.set_pressed({Key::D, Key::Digit0, Key::Delete});
    EXPECT_THAT(names(state.pressed_keys()), ElementsAre("d", "delete", "0"));

    // The whole vocabulary comes out in the documented order.
    std::vector<Key> all;
    for (std::size_t i = 0; i < KEY_COUNT; ++i) all.push_back(static_cast<Key>(i));
    std::reverse(all.begin(), all.end());
    state.set_pressed(all);
    const std::vector<std::string_view> want = {
        "a",         "alt", "arrow_down", "arrow_left", "arrow_right", "arrow_up", "b",
        "backspace", "c",   "caps_lock",  "ctrl",       "d",           "delete",   "0",
        "1",         "2",   "3",          "4",          "5",           "6",        "7",
        "8",         "9",   "e",          "end",        "enter",       "escape",   "f",
        "f1",        "f10", "f11",        "f12",        "f2",          "f3",       "f4",
        "f5",        "f6",  "f7",         "f8",         "f9",          "g",        "h",
        "home",      "i",   "insert",     "j",          "k",           "l",        "m",
        "meta",      "n",   "o",          "p",          "page_down",   "page_up",  "print_screen",
        "q",         "r",   "s",          "shift",      "space",       "t",        "tab",
        "u",         "v",   "w",          "x",          "y",           "z"};
    EXPECT_EQ(names(state.pressed_keys()), want);
}

TEST(InputStateKeys, NotePressedSetPressedAndDrain) {
    InputState state;
    state.note_pressed(Key::Q, false);  // releasing what is not held changes nothing
    EXPECT_THAT(state.pressed_keys(), IsEmpty());
    state.note_pressed(Key::Q, true);
    state.note_pressed(Key::Q, true);
    EXPECT_THAT(state.pressed_keys(), ElementsAre(Key::Q));
    state.note_pressed(Key::Q, false);
    EXPECT_THAT(state.pressed_keys(), IsEmpty());

    state.set_pressed({Key::Shift, Key::A, Key::Shift});
    EXPECT_THAT(state.pressed_keys(), ElementsAre(Key::A, Key::Shift));
    EXPECT_THAT(state.drain_pressed(), UnorderedElementsAre(Key::A, Key::Shift));
    EXPECT_THAT(state.drain_pressed(), IsEmpty());
    state.set_pressed({Key::B});
    state.set_pressed({});
    EXPECT_THAT(state.pressed_keys(), IsEmpty());
}

TEST(InputStateModifiers, TransitionsAndSilentStore) {
    using A = ModifierAction;
    InputState state;
    EXPECT_EQ(state.current_mods(), 0u);
    EXPECT_TRUE(state.sync_modifiers(0).empty());
    state.sync_modifiers(MOD_CTRL | MOD_SHIFT);
    const ModifierActions to_alt = state.sync_modifiers(MOD_ALT);
    EXPECT_EQ(std::vector<A>(to_alt.begin(), to_alt.end()),
              (std::vector<A>{{0, false}, {2, false}, {1, true}}));
    EXPECT_EQ(state.current_mods(), MOD_ALT);
    EXPECT_TRUE(state.sync_modifiers(MOD_ALT).empty());

    state.set_modifiers_silent(MOD_CTRL | MOD_META);
    EXPECT_EQ(state.current_mods(), MOD_CTRL | MOD_META);
    const ModifierActions released = state.sync_modifiers(0);
    EXPECT_EQ(std::vector<A>(released.begin(), released.end()),
              (std::vector<A>{{0, false}, {3, false}}));
    EXPECT_EQ(state.current_mods(), 0u);
}

TEST(InputStateButtons, StuckMeansStrictlyLongerThanTheThreshold) {
    FakeClock clock;
    InputState state(clock.fn());
    state.note_button(MouseButton::Left, true);
    clock.advance(5s);
    EXPECT_THAT(state.drain_stuck_buttons(5s), IsEmpty());
    clock.advance(1ns);
    EXPECT_THAT(state.drain_stuck_buttons(5s), ElementsAre(MouseButton::Left));
    EXPECT_THAT(state.drain_stuck_buttons(5s), IsEmpty());  // it was removed
}

TEST(InputStateButtons, RepeatedPressAndTouchRestartTheTimer) {
    FakeClock clock;
    InputState state(clock.fn());
    state.note_button(MouseButton::Left, true);
    clock.advance(3s);
    state.note_button(MouseButton::Left, true);
    clock.advance(3s);  // 6 s after the first press, 3 s after the second
    EXPECT_THAT(state.drain_stuck_buttons(5s), IsEmpty());
    clock.advance(2s + 1ns);
    EXPECT_THAT(state.drain_stuck_buttons(5s), ElementsAre(MouseButton::Left));

    state.note_button(MouseButton::Right, true);
    state.note_button(MouseButton::Middle, true);
    clock.advance(10s);
    state.touch_buttons();
    clock.advance(4s);
    EXPECT_THAT(state.drain_stuck_buttons(5s), IsEmpty());
    clock.advance(1s + 1ns);
    EXPECT_THAT(state.drain_stuck_buttons(5s),
                UnorderedElementsAre(MouseButton::Right, MouseButton::Middle));
}

TEST(InputStateButtons, OnlyOldButtonsAreDrainedAndReleaseForgets) {
    FakeClock clock;
    InputState state(clock.fn());
    state.note_button(MouseButton::X1, false);  // not held: nothing changes
    EXPECT_THAT(state.drain_buttons(), IsEmpty());

    state.note_button(MouseButton::X1, true);
    clock.advance(6s);
    state.note_button(MouseButton::X2, true);
    state.note_button(MouseButton::Left, true);
    state.note_button(MouseButton::Left, false);
    EXPECT_THAT(state.drain_stuck_buttons(5s), ElementsAre(MouseButton::X1));
    EXPECT_THAT(state.drain_buttons(), ElementsAre(MouseButton::X2));
    EXPECT_THAT(state.drain_buttons(), IsEmpty());
    EXPECT_THAT(state.drain_stuck_buttons(0s), IsEmpty());
}

TEST(InputStateButtons, AReadingBeforeThePressCountsAsZeroHeld) {
    auto reading = std::make_shared<std::atomic<int>>(0);
    InputState state([reading] { return Instant{} + 1h + std::chrono::seconds(reading->load()); });
    reading->store(100);
    state.note_button(MouseButton::Left, true);
    reading->store(0);  // the clock is read earlier than the recorded instant
    EXPECT_THAT(state.drain_stuck_buttons(0s), IsEmpty());
    reading->store(100);
    EXPECT_THAT(state.drain_stuck_buttons(0s), IsEmpty());  // held exactly 0 is not > 0
}

// The request thread and the watchdog thread on one tracker at once (run under
// ThreadSanitizer too): every press ends up either drained as stuck or still held.
TEST(InputStateThreads, RequestAndWatchdogThreads) {
    FakeClock clock;
    InputState state(clock.fn());
    std::atomic<bool> stop{false};
    std::thread watchdog([&] {
        while (!stop.load()) {
            (void)state.drain_stuck_buttons(5s);
            (void)state.current_mods();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        state.note_button(static_cast<MouseButton>(i % 5), i % 2 == 0);
        state.touch_buttons();
        state.note_pressed(static_cast<Key>(i % KEY_COUNT), i % 3 != 0);
        (void)state.pressed_keys();
        (void)state.sync_modifiers(static_cast<ModMask>(i % 16));
        if (i % 100 == 0) clock.advance(6s);
    }
    stop.store(true);
    watchdog.join();
    (void)state.drain_buttons();
    (void)state.drain_pressed();
    EXPECT_THAT(state.drain_buttons(), IsEmpty());
    EXPECT_THAT(state.pressed_keys(), IsEmpty());
}

}  // namespace
}  // namespace zv
