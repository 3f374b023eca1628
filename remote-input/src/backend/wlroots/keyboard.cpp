// Keyboard injection, held-state reconciliation and the releases of whatever the helper still
// holds. A virtual keyboard's keys do not move the compositor's modifier state: the masks that
// follow from the keys held are sent with every change, as a physical keyboard's driver would.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <bitset>

#include "backend/evdev_input.h"
#include "keymaps.h"
#include "service/sliced_injection.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "wlroots_backend.h"

namespace zv::wlroots {

void WlrootsBackend::add_keyboard() {
    if (!keyboard_) {
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            connection_->keyboards(), connection_->seat());
        keymap_sent_ = false;
    }
    // The keymap goes with the first key when its compile is still under way.
    if (!keymap_sent_ && us_keymap_ready()) (void)keyboard();
}

zwp_virtual_keyboard_v1* WlrootsBackend::keyboard() {
    if (keyboard_ && keymap_sent_) return keyboard_;
    const UsKeymap& us = us_keymap();
    if (us.text.empty()) return nullptr;
    if (!keyboard_) {
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            connection_->keyboards(), connection_->seat());
    }
    if (!upload_keymap(keyboard_, us.text)) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        keyboard_ = nullptr;
        return nullptr;
    }
    keymap_sent_ = true;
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
    zwp_virtual_keyboard_v1_key(
        keyboard_, event_time(), code,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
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

// The first slice syncs the modifiers; then the key walk releases the held keys the list does
// not name and presses the listed keys that were not held, MAX_SLICE_EVENTS at a time.
class WlrootsBackend::SyncSlices final : public SlicedInjection {
public:
    SyncSlices(WlrootsBackend& backend, const std::vector<Key>& pressed, ModMask mods)
        : backend_(backend), walk_(pressed), mods_(mods) {}

    bool post_slice() override {
        if (done_) return false;
        if (backend_.ready() == nullptr || backend_.keyboard() == nullptr ||
            (started_ && generation_ != backend_.generation_)) {
            return stop(InjectStatus::NoPermission);
        }
        if (!started_) {
            started_ = true;
            generation_ = backend_.generation_;
            backend_.sync_modifiers_to(mods_);
        }
        const bool more = walk_.slice(backend_.state_, [this](Key key, bool down) {
            backend_.press_key(evdev_of(key), down);
        });
        if (!backend_.flushed()) return stop(InjectStatus::NoPermission);
        return end_slice(more);
    }

private:
    WlrootsBackend& backend_;
    KeySyncWalk walk_;
    const ModMask mods_;
    bool started_ = false;
    std::uint64_t generation_ = 0;
};

std::unique_ptr<Injection> WlrootsBackend::start_sync_state(const std::vector<Key>& pressed,
                                                            ModMask mods) {
    return std::make_unique<SyncSlices>(*this, pressed, mods);
}

void WlrootsBackend::release_all_held() {
    evdev::release_held(
        state_, keys_down_, connection_ && !connection_->broken(),
        [this](MouseButton button, bool down) { press_button(button, down); },
        [this](std::uint32_t code, bool down) { press_key(code, down); });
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
