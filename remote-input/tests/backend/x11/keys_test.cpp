// Keys of the vocabulary with each modifier, the modifier bookkeeping, held-state
// reconciliation, the releases of everything held, and auto-repeat of held keys.
#include "x11_fixture.h"

#include "backend/x11/keymap.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zv::x11test {
namespace {

constexpr unsigned MOD_BITS = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

unsigned x_mask_of(ModMask mods) {
    unsigned mask = 0;
    if (mods & MOD_CTRL) mask |= ControlMask;
    if (mods & MOD_ALT) mask |= Mod1Mask;
    if (mods & MOD_SHIFT) mask |= ShiftMask;
    if (mods & MOD_META) mask |= Mod4Mask;
    return mask;
}

TEST_F(X11Test, EveryKeyArrivesWithEachModifier) {
    const ModMask masks[] = {0,         MOD_CTRL, MOD_ALT,
                             MOD_SHIFT, MOD_META, MOD_CTRL | MOD_ALT | MOD_SHIFT | MOD_META};
    struct Expected {
        KeyCode code;
        unsigned state;
    };
    std::vector<Expected> expected;
    for (const ModMask mods : masks) {
        for (std::size_t i = 0; i < KEY_COUNT; ++i) {
            const Key key = static_cast<Key>(i);
            if (modifier_bit_of(key)) continue;
            const KeyCode code = code_of(x11::keysym_of(key));
            ASSERT_NE(code, 0) << key_wire_name(key);
            ASSERT_EQ(backend->inject_key(key, true, mods), InjectStatus::Ok) << key_wire_name(key);
            ASSERT_EQ(backend->inject_key(key, false, mods), InjectStatus::Ok);
            // Caps Lock toggles; a second tap puts it back so the next key sees the same state.
            if (key == Key::CapsLock) {
                ASSERT_EQ(backend->inject_key(key, true, mods), InjectStatus::Ok);
                ASSERT_EQ(backend->inject_key(key, false, mods), InjectStatus::Ok);
                expected.push_back({code, x_mask_of(mods)});
            }
            expected.push_back({code, x_mask_of(mods)});
        }
    }
    backend->reset_input_state();
    const std::vector<KeyCode> modifier_codes = {code_of(XK_Control_L), code_of(XK_Alt_L),
                                                 code_of(XK_Shift_L), code_of(XK_Super_L)};
    const auto is_modifier = [&](unsigned code) {
        return std::find(modifier_codes.begin(), modifier_codes.end(), code) !=
               modifier_codes.end();
    };
    ASSERT_TRUE(recorder->wait_for(
        [&](const auto& events) {
            std::size_t n = 0;
            for (const Event& e : events) {
                n += e.kind == Event::Kind::KeyUp && !is_modifier(e.detail) ? 1 : 0;
            }
            return n >= expected.size();
        },
        EVENT_WAIT));
    std::vector<Event> presses;
    for (const Event& e : recorder->events()) {
        if (e.kind == Event::Kind::KeyDown && !is_modifier(e.detail)) presses.push_back(e);
    }
    ASSERT_EQ(presses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(presses[i].detail, expected[i].code) << i;
        EXPECT_EQ(presses[i].state & MOD_BITS, expected[i].state) << describe(presses[i]);
    }
    // The reset's modifier releases follow the last key; the server may answer the probe first.
    EXPECT_TRUE(eventually([&] { return keys_down().empty(); }, EVENT_WAIT));
}

TEST_F(X11Test, ModifierKeysAreRealPressesTrackedAsOnTheMac) {
    // shift down alone, then 'a' with shift: an application types 'A'; shift up releases it.
    ASSERT_EQ(backend->inject_key(Key::Shift, true, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::A, true, MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::A, false, MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::Shift, false, MOD_SHIFT), InjectStatus::Ok);
    // 'b' with nothing while ctrl and shift are held: both released first, in that order.
    ASSERT_EQ(backend->inject_key(Key::B, true, MOD_CTRL | MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::B, false, MOD_CTRL | MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::C, true, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::C, false, 0), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for(
        [&](const auto& events) {
            return !events.empty() && events.back().kind == Event::Kind::KeyUp &&
                   events.back().detail == code_of(XK_c);
        },
        EVENT_WAIT));
    std::vector<std::string> seen;
    for (const Event& e : recorder->events()) {
        if (e.kind != Event::Kind::KeyDown && e.kind != Event::Kind::KeyUp) continue;
        const KeySym base = XkbKeycodeToKeysym(probe, static_cast<KeyCode>(e.detail), 0, 0);
        seen.push_back(std::string(e.kind == Event::Kind::KeyDown ? "+" : "-") +
                       XKeysymToString(base) + (e.text.empty() ? "" : "=" + e.text));
    }
    const std::vector<std::string> expected = {
        "+Shift_L",   "+a=A",     "-a",      "-Shift_L",  // shift alone, then A
        "+Control_L", "+Shift_L", "+b=\x02", "-b",        // ctrl+shift+b (a control char)
        "-Control_L", "-Shift_L", "+c=c",    "-c",        // released before c
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(keys_down().empty());
}

TEST_F(X11Test, SyncStateAndResetLeaveNothingHeld) {
    ASSERT_EQ(backend->sync_state({Key::A, Key::B}, MOD_CTRL), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Left, true, 0.5, 0.5, MOD_CTRL),
              InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Right, true, 0.5, 0.5, MOD_CTRL),
              InjectStatus::Ok);
    settle();
    std::vector<KeyCode> held = {code_of(XK_Control_L), code_of(XK_a), code_of(XK_b)};
    std::sort(held.begin(), held.end());
    EXPECT_EQ(keys_down(), held);
    EXPECT_EQ(pointer_mask() & (Button1Mask | Button3Mask), unsigned(Button1Mask | Button3Mask));

    ASSERT_EQ(backend->sync_state({Key::B}, 0), InjectStatus::Ok);
    settle();
    EXPECT_EQ(keys_down(), std::vector<KeyCode>{code_of(XK_b)});

    backend->reset_input_state();
    settle();
    EXPECT_TRUE(keys_down().empty());
    EXPECT_EQ(pointer_mask() & (Button1Mask | Button2Mask | Button3Mask), 0u);
}

TEST_F(X11Test, StuckButtonsAreReleasedOnTheServer) {
    Instant now = SteadyClock::now();
    auto clocked = make_x11_backend_for(server->display(), [&] { return now; });
    ASSERT_EQ(clocked->inject_mouse_button(screen, MouseButton::Left, true, 0.5, 0.5, 0),
              InjectStatus::Ok);
    now += std::chrono::seconds(4);
    EXPECT_EQ(clocked->release_stuck_buttons(std::chrono::seconds(5)), 0u);
    now += std::chrono::seconds(2);
    EXPECT_EQ(clocked->release_stuck_buttons(std::chrono::seconds(5)), 1u);
    ASSERT_TRUE(wait_count(Event::Kind::Release, 1));
    EXPECT_EQ(only(recorder->events(), {Event::Kind::Release}).at(0).detail, 1u);
    EXPECT_EQ(pointer_mask() & Button1Mask, 0u);
}

TEST_F(X11Test, KeysWithAHeldShiftAreShiftedForAClientKeepingItsOwnState) {
    // Each key's repeat is turned off while it is held: as a controls change, which is no keymap
    // change a client such as Qt starts its keyboard state again on.
    ASSERT_EQ(backend->inject_key(Key::Shift, true, MOD_SHIFT), InjectStatus::Ok);
    for (const Key key : {Key::Digit1, Key::Digit2, Key::Digit3, Key::A}) {
        ASSERT_EQ(backend->inject_key(key, true, MOD_SHIFT), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(key, false, MOD_SHIFT), InjectStatus::Ok);
    }
    ASSERT_EQ(backend->inject_key(Key::Shift, false, 0), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("!@#A", EVENT_WAIT)) << recorder->text();
    EXPECT_TRUE(eventually([&] { return recorder->own_text() == "!@#A"; }, EVENT_WAIT))
        << recorder->own_text();
}

TEST_F(X11Test, HeldKeyDoesNotAutoRepeatAndRepeatComesBackAfter) {
    // The server repeats the last key pressed whose repeat is on. Another XTest client holds z,
    // then the helper presses x: z repeating after that shows x does not, and no fixed wait
    // has to outlast the repeat delay.
    const KeyCode z = code_of(XK_z);
    const KeyCode x = code_of(XK_x);
    const auto downs_of = [](const std::vector<Event>& events, KeyCode code) {
        std::size_t n = 0;
        for (const Event& e : events) n += e.kind == Event::Kind::KeyDown && e.detail == code;
        return n;
    };
    XTestFakeKeyEvent(probe, z, True, CurrentTime);
    XSync(probe, False);
    ASSERT_TRUE(wait_count(Event::Kind::KeyDown, 1));
    ASSERT_EQ(backend->inject_key(Key::X, true, 0), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for([&](const auto& events) { return downs_of(events, x) >= 1; },
                                   EVENT_WAIT));
    const std::size_t before = downs_of(recorder->events(), z);
    EXPECT_TRUE(recorder->wait_for(
        [&](const auto& events) { return downs_of(events, z) >= before + 2; }, EVENT_WAIT));
    ASSERT_EQ(backend->inject_key(Key::X, false, 0), InjectStatus::Ok);
    XTestFakeKeyEvent(probe, z, False, CurrentTime);
    XSync(probe, False);
    ASSERT_TRUE(wait_count(Event::Kind::KeyUp, 2));
    EXPECT_EQ(downs_of(recorder->events(), x), 1u);
    settle();
    XKeyboardState keyboard{};
    XGetKeyboardControl(probe, &keyboard);
    EXPECT_NE(keyboard.auto_repeats[x / 8] & (1 << (x % 8)), 0);
}

TEST_F(X11Test, KeysStayAtTheirPositionsWhenOthersChangeTheKeymap) {
    // Someone swaps the keysyms of two keys and takes F12's away: the keys are still the keys
    // at their positions, and a key held across the change is released by the keycode pressed.
    const KeyCode a = code_of(XK_a);
    const KeyCode b = code_of(XK_b);
    const KeyCode f12 = code_of(XK_F12);
    ASSERT_EQ(backend->inject_key(Key::A, true, 0), InjectStatus::Ok);
    KeySym on_a[2] = {XK_b, XK_B};
    KeySym on_b[2] = {XK_a, XK_A};
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(probe, a, 2, on_a, 1);
    XChangeKeyboardMapping(probe, b, 2, on_b, 1);
    XChangeKeyboardMapping(probe, f12, 2, none, 1);
    XSync(probe, False);
    ASSERT_EQ(backend->inject_key(Key::A, false, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::B, true, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::B, false, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::F12, true, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::F12, false, 0), InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::KeyUp, 3));
    const auto presses = only(recorder->events(), {Event::Kind::KeyDown});
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].detail, a);
    EXPECT_EQ(presses[1].detail, b);
    EXPECT_EQ(presses[1].text, "a");
    EXPECT_EQ(presses[2].detail, f12);
    settle();
    EXPECT_TRUE(keys_down().empty());
}

}  // namespace
}  // namespace zv::x11test
