// Keyboard injection, held-state reconciliation and the releases of whatever the helper still
// holds. A virtual keyboard's keys do not move the compositor's modifier state: the masks that
// follow from the keys held are sent with every change, as a physical keyboard's driver would.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <bitset>

#include "keymaps.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "wlroots_backend.h"

namespace zv::wlroots {

zwp_virtual_keyboard_v1* WlrootsBackend::keyboard() {
    if (keyboard_) return keyboard_;
    const UsKeymap& us = us_keymap();
    if (us.text.empty()) return nullptr;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection_->keyboards(),
                                                                         connection_->seat());
    if (!upload_keymap(keyboard_, us.text)) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        keyboard_ = nullptr;
    }
    return keyboard_;
}

void WlrootsBackend::send_modifiers() {
    const UsKeymap& us = us_keymap();
    std::uint32_t depressed = 0;
    if (keys_down_.test(KEY_LEFTCTRL)) depressed |= us.ctrl;
    if (keys_down_.test(KEY_LEFTALT)) depressed |= us.alt;
    if (keys_down_.test(KEY_LEFTSHIFT)) depressed |= us.shift;
    if (keys_down_.test(KEY_LEFTMETA)) depressed |= us.logo;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, caps_locked_ ? us.caps : 0, 0);
}

void WlrootsBackend::press_key(std::uint32_t code, bool down) {
    if (keyboard() == nullptr || code >= keys_down_.size()) return;
    const bool was_down = keys_down_.test(code);
    keys_down_.set(code, down);
    zwp_virtual_keyboard_v1_key(keyboard_, event_time(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
    switch (code) {
        case KEY_CAPSLOCK:
            if (down && !was_down) caps_locked_ = !caps_locked_;
            send_modifiers();
            break;
        case KEY_LEFTCTRL:
        case KEY_LEFTALT:
        case KEY_LEFTSHIFT:
        case KEY_LEFTMETA:
            send_modifiers();
            break;
        default:
            break;
    }
}

void WlrootsBackend::press_modifier(std::uint8_t modifier, bool down) {
    press_key(modifier_evdev(modifier), down);
}

void WlrootsBackend::sync_modifiers_to(ModMask mods) {
    for (const ModifierAction& action : state_.sync_modifiers(mods)) {
        press_modifier(action.modifier, action.press);
    }
}

InjectStatus WlrootsBackend::inject_key(Key key, bool down, ModMask mods) {
    if (ready() == nullptr || keyboard() == nullptr) return InjectStatus::NoPermission;
    if (const std::optional<ModMask> bit = modifier_bit_of(key)) {
        sync_modifiers_to(down ? (mods | *bit) : (mods & ~*bit));
    } else if (down) {
        sync_modifiers_to(mods);
        press_key(evdev_of(key), true);
        state_.note_pressed(key, true);
    } else {
        press_key(evdev_of(key), false);
        state_.note_pressed(key, false);
        sync_modifiers_to(mods);
    }
    return flushed() ? InjectStatus::Ok : InjectStatus::NoPermission;
}

// The first slice syncs the modifiers; then the held keys the list does not name are released
// and the listed keys that were not held are pressed, in list order (a key listed twice is
// pressed twice), MAX_SLICE_EVENTS at a time. Whether a key was held is judged by the keys held
// when the request began.
class WlrootsBackend::SyncSlices final : public Injection {
public:
    SyncSlices(WlrootsBackend& backend, const std::vector<Key>& pressed, ModMask mods)
        : backend_(backend), pressed_(pressed), mods_(mods) {
        for (const Key key : pressed_) listed_.set(key_position(key));
    }

    bool post_slice() override {
        if (done_) return false;
        if (backend_.ready() == nullptr || backend_.keyboard() == nullptr ||
            (started_ && generation_ != backend_.generation_)) {
            return stop(InjectStatus::NoPermission);
        }
        std::size_t events = 0;
        if (!started_) {
            started_ = true;
            generation_ = backend_.generation_;
            backend_.sync_modifiers_to(mods_);
            tracked_ = backend_.state_.pressed_keys();
            for (const Key key : tracked_) held_.set(key_position(key));
            events = MODIFIER_COUNT;
        }
        for (; next_release_ < tracked_.size() && events < MAX_SLICE_EVENTS; ++next_release_) {
            const Key key = tracked_[next_release_];
            if (listed_.test(key_position(key))) continue;
            backend_.press_key(evdev_of(key), false);
            backend_.state_.note_pressed(key, false);
            ++events;
        }
        for (; next_release_ == tracked_.size() && next_press_ < pressed_.size() &&
               events < MAX_SLICE_EVENTS;
             ++next_press_) {
            const Key key = pressed_[next_press_];
            if (held_.test(key_position(key))) continue;
            backend_.press_key(evdev_of(key), true);
            backend_.state_.note_pressed(key, true);
            ++events;
        }
        const bool more = next_release_ < tracked_.size() || next_press_ < pressed_.size();
        if (!more) backend_.state_.set_pressed(pressed_);
        if (!backend_.flushed()) return stop(InjectStatus::NoPermission);
        if (!more) done_ = true;
        return more;
    }

    InjectStatus status() const override { return status_; }

private:
    bool stop(InjectStatus status) {
        status_ = status;
        done_ = true;
        return false;
    }

    WlrootsBackend& backend_;
    const std::vector<Key>& pressed_;
    const ModMask mods_;
    std::bitset<KEY_COUNT> listed_;  // keys the request names
    std::bitset<KEY_COUNT> held_;    // keys held when the request began
    std::vector<Key> tracked_;       // the same, in the tracker's order
    bool started_ = false;
    bool done_ = false;
    std::uint64_t generation_ = 0;
    std::size_t next_release_ = 0;
    std::size_t next_press_ = 0;
    InjectStatus status_ = InjectStatus::Ok;
};

std::unique_ptr<Injection> WlrootsBackend::start_sync_state(const std::vector<Key>& pressed,
                                                            ModMask mods) {
    return std::make_unique<SyncSlices>(*this, pressed, mods);
}

void WlrootsBackend::release_all_held() {
    const std::vector<MouseButton> buttons = state_.drain_buttons();
    const std::vector<Key> keys = state_.drain_pressed();
    const ModifierActions releases = state_.sync_modifiers(0);
    if (!connection_ || connection_->broken()) return;
    for (const MouseButton button : buttons) press_button(button, false);
    for (const Key key : keys) press_key(evdev_of(key), false);
    for (const ModifierAction& action : releases) press_modifier(action.modifier, action.press);
    // Modifier keys a state_sync pressed as plain keys are held too.
    for (std::uint32_t code = 0; code < keys_down_.size(); ++code) {
        if (keys_down_.test(code)) press_key(code, false);
    }
}

void WlrootsBackend::reset_input_state() {
    // No permission gate, and no reconnect either: in a new compositor the helper holds nothing.
    release_all_held();
    if (connection_ && !connection_->broken()) (void)flushed();
}

std::size_t WlrootsBackend::release_stuck_buttons(Duration older_than) {
    const std::vector<MouseButton> stuck = state_.drain_stuck_buttons(older_than);
    if (!connection_ || connection_->broken() || stuck.empty()) return stuck.size();
    for (const MouseButton button : stuck) press_button(button, false);
    (void)flushed();
    return stuck.size();
}

}  // namespace zv::wlroots
