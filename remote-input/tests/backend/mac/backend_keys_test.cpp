// Key injection, held-state reconciliation and the key-code table, checked against the events
// the simulated machine saw.
#include <gtest/gtest.h>

#include <map>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "backend/mac/mac_post.h"
#include "world.h"

namespace zv {
namespace {

namespace w = cgworld;
using test::Events;

class Keys : public test::BackendWorldTest {
protected:
    MacBackend backend;
};

TEST_F(Keys, EveryKeyHasItsVirtualKeyCode) {
    // clang-format off
    const std::map<std::string_view, int> want = {
        {"a", 0}, {"b", 11}, {"c", 8}, {"d", 2}, {"e", 14}, {"f", 3}, {"g", 5}, {"h", 4},
        {"i", 34}, {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35},
        {"q", 12}, {"r", 15}, {"s", 1}, {"t", 17}, {"u", 32}, {"v", 9}, {"w", 13}, {"x", 7},
        {"y", 16}, {"z", 6}, {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23},
        {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}, {"f1", 122}, {"f2", 120}, {"f3", 99},
        {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98}, {"f8", 100}, {"f9", 101}, {"f10", 109},
        {"f11", 103}, {"f12", 111}, {"ctrl", 59}, {"alt", 58}, {"shift", 56}, {"meta", 55},
        {"space", 49}, {"enter", 36}, {"tab", 48}, {"backspace", 51}, {"escape", 53},
        {"arrow_up", 126}, {"arrow_down", 125}, {"arrow_left", 123}, {"arrow_right", 124},
        {"home", 115}, {"end", 119}, {"page_up", 116}, {"page_down", 121}, {"delete", 117},
        {"caps_lock", 57}, {"insert", -1}, {"print_screen", -1},
    };
    // clang-format on
    ASSERT_EQ(want.size(), KEY_COUNT);
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        const Key key = static_cast<Key>(i);
        const int code = want.at(key_wire_name(key));
        const std::optional<CGKeyCode> got = mac::keycode_of(key);
        if (code < 0) {
            EXPECT_FALSE(got.has_value()) << key_wire_name(key);
            continue;
        }
        EXPECT_EQ(got, std::optional<CGKeyCode>(static_cast<CGKeyCode>(code)))
            << key_wire_name(key);
        // Modifier keys go out as ordinary key events only through sync_state.
        if (modifier_bit_of(key)) {
            backend.sync_state({key}, 0);
            backend.sync_state({}, 0);
            EXPECT_EQ(take(), (Events{"keydown " + std::to_string(code) + " flags=0x0",
                                      "keyup " + std::to_string(code) + " flags=0x0"}));
        } else if (key == Key::CapsLock) {
            // Caps Lock goes through the HID system: no event.
            backend.inject_key(key, true, 0);
            backend.inject_key(key, false, 0);
            EXPECT_EQ(take(), Events{});
            EXPECT_TRUE(w::caps_lock());
        } else {
            backend.inject_key(key, true, 0);
            backend.inject_key(key, false, 0);
            EXPECT_EQ(take(), (Events{"keydown " + std::to_string(code) + " flags=0x0",
                                      "keyup " + std::to_string(code) + " flags=0x0"}));
        }
    }
}

TEST_F(Keys, KeysWithoutACodeAreInvalidAndLeaveNothingHeld) {
    for (const Key key : {Key::Insert, Key::PrintScreen}) {
        EXPECT_EQ(backend.inject_key(key, true, MOD_CTRL), InjectStatus::InvalidCoordinates);
        EXPECT_EQ(backend.inject_key(key, false, MOD_CTRL), InjectStatus::InvalidCoordinates);
    }
    EXPECT_EQ(take(), Events{});
    EXPECT_TRUE(backend.state().pressed_keys().empty());
    EXPECT_EQ(backend.state().current_mods(), 0u);
}

// One step of a key sequence and the events it must post.
struct Step {
    Key key;
    bool down;
    ModMask mods;
    Events want;
    ModMask tracked_after;
};

void run_steps(MacBackend& backend, const std::vector<Step>& steps,
               const std::function<Events()>& take) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(backend.inject_key(s.key, s.down, s.mods), InjectStatus::Ok) << "step " << i;
        EXPECT_EQ(take(), s.want) << "step " << i;
        EXPECT_EQ(backend.state().current_mods(), s.tracked_after) << "step " << i;
    }
}

TEST_F(Keys, ModifierKeyPaths) {
    run_steps(backend,
              {
                  // A modifier press posts nothing: the next event's flags carry it.
                  {Key::Shift, true, 0, {}, MOD_SHIFT},
                  {Key::A, true, MOD_SHIFT, {"keydown 0 flags=0x20002"}, MOD_SHIFT},
                  {Key::A, false, MOD_SHIFT, {"keyup 0 flags=0x20002"}, MOD_SHIFT},
                  {Key::Shift, false, MOD_SHIFT, {"flags 56 flags=0x0"}, 0},
                  // Releasing one modifier keeps the others.
                  {Key::Ctrl, true, MOD_ALT, {}, MOD_CTRL | MOD_ALT},
                  {Key::Ctrl, false, MOD_CTRL | MOD_ALT, {"flags 59 flags=0x80020"}, MOD_ALT},
              },
              [&] { return take(); });
}

TEST_F(Keys, KeyDownReleasesDroppedModifiersFirstAndPressesNone) {
    backend.inject_key(Key::Ctrl, true, MOD_SHIFT);  // tracked ctrl + shift
    run_steps(
        backend,
        {
            {Key::A,
             true,
             0,
             {"flags 59 flags=0x0", "flags 56 flags=0x0", "keydown 0 flags=0x0"},
             0},
            // Modifiers in the request but not tracked travel only in the flags.
            {Key::B, true, MOD_META | MOD_ALT, {"keydown 11 flags=0x180028"}, MOD_META | MOD_ALT},
            {Key::C, true, MOD_ALT, {"flags 55 flags=0x80020", "keydown 8 flags=0x80020"}, MOD_ALT},
        },
        [&] { return take(); });
    EXPECT_EQ(backend.state().pressed_keys(), (std::vector<Key>{Key::A, Key::B, Key::C}));
}

TEST_F(Keys, KeyUpPostsTheKeyThenSyncsModifiers) {
    run_steps(backend,
              {
                  {Key::Enter, true, 0, {"keydown 36 flags=0x0"}, 0},
                  {Key::Enter,
                   false,
                   MOD_CTRL,
                   {"keyup 36 flags=0x40001", "flags 59 flags=0x40001"},
                   MOD_CTRL},
                  // A release of a key not held is still posted.
                  {Key::Tab, false, 0, {"keyup 48 flags=0x0", "flags 59 flags=0x0"}, 0},
              },
              [&] { return take(); });
    EXPECT_TRUE(backend.state().pressed_keys().empty());
}

TEST_F(Keys, KeyEventsThatCannotBeMadeAreSkippedButRecorded) {
    w::fail_event_creation(w::Creation::Keyboard, true);
    EXPECT_EQ(backend.inject_key(Key::A, true, MOD_CTRL), InjectStatus::Ok);
    EXPECT_EQ(take(), Events{});
    EXPECT_EQ(backend.state().pressed_keys(), std::vector<Key>{Key::A});
    EXPECT_EQ(backend.state().current_mods(), MOD_CTRL);
}

TEST_F(Keys, SyncStateSyncsModifiersThenReleasesInNameOrderThenPressesInGivenOrder) {
    backend.sync_state({Key::F2, Key::F10, Key::A, Key::Insert, Key::Delete, Key::Digit0},
                       MOD_CTRL);
    take();
    EXPECT_EQ(backend.sync_state({Key::B, Key::A, Key::B, Key::PrintScreen, Key::Shift}, MOD_SHIFT),
              InjectStatus::Ok);
    EXPECT_EQ(take(), (Events{
                          "flags 59 flags=0x20002",
                          "flags 56 flags=0x20002",
                          // Delete before Digit0, F10 before F2; insert has no code.
                          "keyup 117 flags=0x20002",
                          "keyup 29 flags=0x20002",
                          "keyup 109 flags=0x20002",
                          "keyup 120 flags=0x20002",
                          // A key listed twice is pressed twice; a modifier key is a plain key.
                          "keydown 11 flags=0x20002",
                          "keydown 11 flags=0x20002",
                          "keydown 56 flags=0x20002",
                      }));
    EXPECT_EQ(backend.state().pressed_keys(),
              (std::vector<Key>{Key::A, Key::B, Key::PrintScreen, Key::Shift}));
    EXPECT_EQ(backend.state().current_mods(), MOD_SHIFT);
}

// The local user presses Caps Lock on the keyboard.
void press_caps_lock_locally() {
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, 57, true);
    CGEventSetType(e, kCGEventFlagsChanged);
    CGEventSetFlags(e, CGEventGetFlags(e) ^ kCGEventFlagMaskAlphaShift);
    ASSERT_TRUE(w::feed_hardware(e));
    CFRelease(e);
}

TEST_F(Keys, CapsLockTogglesThroughTheHidSystemAndKeysTypeWithIt) {
    w::set_app_reads_key_codes(true);
    const auto type_a = [&] {
        backend.inject_key(Key::A, true, 0);
        backend.inject_key(Key::A, false, 0);
    };
    // The press turns it on through IOHIDSetModifierLockState; the release changes nothing.
    EXPECT_EQ(backend.inject_key(Key::CapsLock, true, 0), InjectStatus::Ok);
    EXPECT_TRUE(w::caps_lock());
    EXPECT_EQ(backend.inject_key(Key::CapsLock, false, 0), InjectStatus::Ok);
    EXPECT_TRUE(w::caps_lock());
    type_a();
    EXPECT_EQ(w::app_text(), "A");
    EXPECT_EQ(take(), (Events{"keydown 0 flags=0x10000", "keyup 0 flags=0x10000"}));
    EXPECT_EQ(backend.inject_key(Key::CapsLock, true, MOD_SHIFT), InjectStatus::Ok);
    EXPECT_EQ(backend.inject_key(Key::CapsLock, false, 0), InjectStatus::Ok);
    EXPECT_FALSE(w::caps_lock());
    type_a();
    EXPECT_EQ(w::app_text(), "a");
    EXPECT_EQ(take(), (Events{"flags 56 flags=0x0", "keydown 0 flags=0x0", "keyup 0 flags=0x0"}));
    EXPECT_EQ(w::live_io_objects(), 0u);

    // A posted flags-changed event of the key, what posting would try, changes nothing.
    CGEventRef posted = CGEventCreateKeyboardEvent(nullptr, 57, true);
    CGEventSetType(posted, kCGEventFlagsChanged);
    mac::post_event(posted, CGEventFlags{kCGEventFlagMaskAlphaShift});
    EXPECT_FALSE(w::caps_lock());
    type_a();
    EXPECT_EQ(w::app_text(), "a");
    take();

    // The state is the system's: after the local user's press, the helper's turns it off.
    press_caps_lock_locally();
    ASSERT_TRUE(w::caps_lock());
    backend.inject_key(Key::CapsLock, true, 0);
    EXPECT_FALSE(w::caps_lock());
    backend.inject_key(Key::CapsLock, false, 0);

    // Held through state_sync: the press toggles, releases and resets do nothing for it.
    backend.sync_state({Key::CapsLock}, 0);
    EXPECT_TRUE(w::caps_lock());
    backend.sync_state({}, 0);
    EXPECT_TRUE(w::caps_lock());
    backend.sync_state({Key::CapsLock}, 0);
    EXPECT_FALSE(w::caps_lock());
    backend.reset_input_state();
    EXPECT_FALSE(w::caps_lock());
    EXPECT_EQ(take(), Events{});
    EXPECT_TRUE(backend.state().pressed_keys().empty());

    // A HID system that cannot be opened leaves it alone.
    w::fail_hid_system_open(true);
    backend.inject_key(Key::CapsLock, true, 0);
    EXPECT_FALSE(w::caps_lock());
    EXPECT_EQ(w::live_io_objects(), 0u);
}

}  // namespace
}  // namespace zv
