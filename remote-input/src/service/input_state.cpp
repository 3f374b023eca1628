#include "service/input_state.h"

#include <algorithm>

namespace zv {

InputState::InputState(Clock clock) : clock_(std::move(clock)) {}

Instant InputState::now() const {
    return clock_ ? clock_() : SteadyClock::now();
}

ModMask InputState::current_mods() const {
    std::lock_guard lock(mods_lock_);
    return mods_;
}

void InputState::set_modifiers_silent(ModMask mask) {
    std::lock_guard lock(mods_lock_);
    mods_ = mask;
}

ModifierActions InputState::sync_modifiers(ModMask mask) {
    std::lock_guard lock(mods_lock_);
    ModifierActions actions = modifier_actions(mods_, mask);
    mods_ = mask;
    return actions;
}

void InputState::note_pressed(Key key, bool pressed) {
    std::lock_guard lock(pressed_lock_);
    if (pressed) {
        pressed_.insert(key);
    } else {
        pressed_.erase(key);
    }
}

void InputState::set_pressed(const std::vector<Key>& keys) {
    std::lock_guard lock(pressed_lock_);
    pressed_.clear();
    pressed_.reserve(keys.size());
    pressed_.insert(keys.begin(), keys.end());
}

std::vector<Key> InputState::pressed_keys() const {
    std::vector<Key> keys;
    {
        std::lock_guard lock(pressed_lock_);
        keys.assign(pressed_.begin(), pressed_.end());
    }
    if (keys.size() >= 2) {
        std::sort(keys.begin(), keys.end(),
                  [](Key a, Key b) { return key_identifier(a) < key_identifier(b); });
    }
    return keys;
}

std::vector<Key> InputState::drain_pressed() {
    std::unordered_set<Key> taken;
    {
        std::lock_guard lock(pressed_lock_);
        taken.swap(pressed_);
    }
    return {taken.begin(), taken.end()};
}

void InputState::note_button(MouseButton button, bool pressed) {
    if (pressed) {
        const Instant at = now();
        std::lock_guard lock(buttons_lock_);
        buttons_[button] = at;
    } else {
        std::lock_guard lock(buttons_lock_);
        buttons_.erase(button);
    }
}

void InputState::touch_buttons() {
    const Instant at = now();
    std::lock_guard lock(buttons_lock_);
    for (auto& [button, instant] : buttons_) instant = at;
}

std::vector<MouseButton> InputState::drain_buttons() {
    std::vector<MouseButton> out;
    std::lock_guard lock(buttons_lock_);
    out.reserve(buttons_.size());
    for (const auto& [button, instant] : buttons_) out.push_back(button);
    buttons_.clear();
    return out;
}

std::vector<MouseButton> InputState::drain_stuck_buttons(Duration threshold) {
    const Instant at = now();
    std::vector<MouseButton> out;
    std::lock_guard lock(buttons_lock_);
    for (auto it = buttons_.begin(); it != buttons_.end();) {
        // A press recorded after the reading counts as held for zero time.
        const Duration held = at > it->second ? at - it->second : Duration::zero();
        if (held > threshold) {
            out.push_back(it->first);
            it = buttons_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

}  // namespace zv
