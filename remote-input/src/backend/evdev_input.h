// What the backends that speak Linux input codes (wlroots, GNOME) share: the buttons' codes and
// the letting go of everything the helper holds.
#pragma once

#include <linux/input-event-codes.h>

#include <bitset>
#include <cstdint>
#include <vector>

#include "backend/wlroots/keymaps.h"
#include "service/input_state.h"

namespace zv::evdev {

// Linux button codes: left BTN_LEFT, right BTN_RIGHT, middle BTN_MIDDLE, x1 BTN_SIDE, x2
// BTN_EXTRA.
inline std::uint32_t button_code(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return BTN_LEFT;
        case MouseButton::Right:
            return BTN_RIGHT;
        case MouseButton::Middle:
            return BTN_MIDDLE;
        case MouseButton::X1:
            return BTN_SIDE;
        case MouseButton::X2:
            return BTN_EXTRA;
    }
    return BTN_LEFT;
}

// Empties the tracker of buttons, keys and modifiers, and when `reachable` releases them with
// `press_button(button, false)` and `press_key(code, down)`, then every code still set in
// `keys_down` (modifier keys a state_sync pressed as plain keys are held too); press_key clears
// the codes it releases there.
template <class PressButton, class PressKey>
void release_held(InputState& state, const std::bitset<256>& keys_down, bool reachable,
                  PressButton&& press_button, PressKey&& press_key) {
    const std::vector<MouseButton> buttons = state.drain_buttons();
    const std::vector<Key> keys = state.drain_pressed();
    const ModifierActions releases = state.sync_modifiers(0);
    if (!reachable) return;
    for (const MouseButton button : buttons) press_button(button, false);
    for (const Key key : keys) press_key(wlroots::evdev_of(key), false);
    for (const ModifierAction& action : releases) {
        press_key(wlroots::modifier_evdev(action.modifier), action.press);
    }
    for (std::uint32_t code = 0; code < keys_down.size(); ++code) {
        if (keys_down.test(code)) press_key(code, false);
    }
}

}  // namespace zv::evdev
