// Keyboard injection, text, held-state reconciliation and the releases of whatever the helper
// still holds. X events carry no modifier flags of their own: the state an application sees is
// the keys actually down, so every modifier the tracker establishes is a real press or release
// of its left-hand key.
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "x11_backend.h"

namespace zv::x11 {

void X11Backend::press_key(Display* display, KeyCode code, bool down) {
    const bool repeats = (auto_repeats_[code / 8] & (1 << (code % 8))) != 0;
    XKeyboardControl control{};
    control.key = code;
    if (down && repeats && !repeat_suppressed_[code]) {
        control.auto_repeat_mode = AutoRepeatModeOff;
        XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
        repeat_suppressed_[code] = true;
    }
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    if (!down && repeat_suppressed_[code]) {
        control.auto_repeat_mode = AutoRepeatModeOn;
        XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
        repeat_suppressed_[code] = false;
    }
}

void X11Backend::press_modifier(Display* display, std::uint8_t modifier, bool down) {
    const KeyCode code = keymap_.modifier_code(modifier);
    if (code != 0) press_key(display, code, down);
}

void X11Backend::sync_modifiers_to(Display* display, ModMask mods) {
    for (const ModifierAction& action : state_.sync_modifiers(mods)) {
        press_modifier(display, action.modifier, action.press);
    }
}

InjectStatus X11Backend::inject_key(Key key, bool down, ModMask mods) {
    Display* display = ready();
    if (display == nullptr) return InjectStatus::NoPermission;

    if (const std::optional<ModMask> bit = modifier_bit_of(key)) {
        sync_modifiers_to(display, down ? (mods | *bit) : (mods & ~*bit));
        return flushed(display) ? InjectStatus::Ok : InjectStatus::NoPermission;
    }
    const KeyCode code = keymap_.code_of(key);
    if (code == 0) return InjectStatus::InvalidCoordinates;
    if (down) {
        sync_modifiers_to(display, mods);
        press_key(display, code, true);
        state_.note_pressed(key, true);
    } else {
        press_key(display, code, false);
        state_.note_pressed(key, false);
        sync_modifiers_to(display, mods);
    }
    return flushed(display) ? InjectStatus::Ok : InjectStatus::NoPermission;
}

InjectStatus X11Backend::inject_text(const std::string& text) {
    Display* display = ready();
    if (display == nullptr) return InjectStatus::NoPermission;
    // Text types what it says whatever the helper holds: its modifiers are let go for the
    // duration and pressed again afterwards, leaving the tracker as it was.
    const ModMask mods = state_.current_mods();
    for (std::uint8_t m = 0; m < MODIFIER_COUNT; ++m) {
        if ((mods & (ModMask{1} << m)) != 0) press_modifier(display, m, false);
    }
    type_text(display, keymap_, spares_, code_points(text));
    for (std::uint8_t m = 0; m < MODIFIER_COUNT; ++m) {
        if ((mods & (ModMask{1} << m)) != 0) press_modifier(display, m, true);
    }
    return flushed(display) ? InjectStatus::Ok : InjectStatus::NoPermission;
}

InjectStatus X11Backend::sync_state(const std::vector<Key>& pressed, ModMask mods) {
    Display* display = ready();
    if (display == nullptr) return InjectStatus::NoPermission;
    sync_modifiers_to(display, mods);
    const std::vector<Key> tracked = state_.pressed_keys();
    const auto contains = [](const std::vector<Key>& keys, Key key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    for (const Key key : tracked) {
        if (contains(pressed, key)) continue;
        if (const KeyCode code = keymap_.code_of(key)) press_key(display, code, false);
    }
    for (const Key key : pressed) {
        if (contains(tracked, key)) continue;
        if (const KeyCode code = keymap_.code_of(key)) press_key(display, code, true);
    }
    state_.set_pressed(pressed);
    return flushed(display) ? InjectStatus::Ok : InjectStatus::NoPermission;
}

void X11Backend::reset_input_state() {
    // No permission gate, and no reconnect either: on a new server the helper holds nothing.
    Display* display = connection_ && !connection_->broken() ? connection_->display() : nullptr;
    const std::vector<MouseButton> buttons = state_.drain_buttons();
    buttons_down_ = 0;
    const std::vector<Key> keys = state_.drain_pressed();
    const ModifierActions releases = state_.sync_modifiers(0);
    if (display == nullptr) return;
    for (const MouseButton button : buttons) release_button(display, button);
    for (const Key key : keys) {
        if (const KeyCode code = keymap_.code_of(key)) press_key(display, code, false);
    }
    for (const ModifierAction& action : releases) {
        press_modifier(display, action.modifier, action.press);
    }
    spares_.restore(display);
    (void)flushed(display);
}

std::size_t X11Backend::release_stuck_buttons(Duration older_than) {
    const std::vector<MouseButton> stuck = state_.drain_stuck_buttons(older_than);
    for (const MouseButton button : stuck) {
        const unsigned bit = 1u << static_cast<unsigned>(button);
        buttons_down_ &= ~bit;
    }
    Display* display = connection_ && !connection_->broken() ? connection_->display() : nullptr;
    if (display == nullptr) return stuck.size();
    for (const MouseButton button : stuck) release_button(display, button);
    // The watchdog calls this every cycle: the moment to give back keycodes text borrowed.
    spares_.restore_if_idle(display, SteadyClock::now());
    (void)flushed(display);
    return stuck.size();
}

}  // namespace zv::x11
