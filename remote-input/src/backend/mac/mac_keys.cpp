// Keyboard injection, text, held-state reconciliation and the releases of whatever the helper
// still holds.
#include <ApplicationServices/ApplicationServices.h>

#include <algorithm>

#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_caps_lock.h"
#include "backend/mac/mac_events.h"
#include "backend/mac/mac_grants.h"
#include "backend/mac/mac_post.h"

namespace zv {

InjectStatus MacBackend::inject_key(Key key, bool down, ModMask mods) {
    if (!mac::post_event_access()) return InjectStatus::NoPermission;

    if (const std::optional<ModMask> bit = modifier_bit_of(key)) {
        if (down) {
            // The next event's flags carry it; a press of its own would be redundant.
            state_.set_modifiers_silent(mods | *bit);
        } else {
            sync_modifiers_to(mods & ~*bit);
        }
        return InjectStatus::Ok;
    }

    const std::optional<CGKeyCode> code = mac::keycode_of(key);
    if (!code) return InjectStatus::InvalidCoordinates;
    const CGEventFlags flags = mac::flags_of(mods);

    if (down) {
        // Release what the request no longer holds; presses travel in the key event's flags.
        const ModMask tracked = state_.current_mods();
        for (std::uint8_t m = 0; m < MODIFIER_COUNT; ++m) {
            const ModMask bit = ModMask{1} << m;
            if ((tracked & bit) != 0 && (mods & bit) == 0) post_modifier_event(m, false, mods);
        }
        state_.set_modifiers_silent(mods);
        post_key_of(key, *code, true, flags);
        state_.note_pressed(key, true);
    } else {
        post_key_of(key, *code, false, flags);
        state_.note_pressed(key, false);
        sync_modifiers_to(mods);
    }
    return InjectStatus::Ok;
}

void MacBackend::post_key_of(Key key, CGKeyCode code, bool down, CGEventFlags flags) {
    if (key == Key::CapsLock) {
        // No event changes Caps Lock on a Mac, whatever its type or flags: the state is the
        // keyboard driver's, and the HID system sets it as a press of the key does. A press
        // turns over what the system has now (the local user may have pressed it too); a
        // release has nothing to say.
        if (down) mac::toggle_caps_lock();
        return;
    }
    mac::post_key(code, down, flags);
}

void MacBackend::reset_input_state() {
    for (const MouseButton button : state_.drain_buttons()) post_button_release(button);
    pointer_.forget_all();  // a new session's first click is a single one
    for (const Key key : state_.drain_pressed()) {
        if (const auto code = mac::keycode_of(key)) post_key_of(key, *code, false, 0);
    }
    sync_modifiers_to(0);
}

std::size_t MacBackend::release_stuck_buttons(Duration older_than) {
    const std::vector<MouseButton> stuck = state_.drain_stuck_buttons(older_than);
    for (const MouseButton button : stuck) post_button_release(button);
    return stuck.size();
}

}  // namespace zv
