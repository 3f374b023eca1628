// The record of what the helper itself holds down on the host's behalf.
#pragma once

#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/keys.h"
#include "protocol/messages.h"
#include "service/clock.h"

namespace zv {

// What the helper has pressed: keys, mouse buttons with the instant of press or last refresh,
// and the modifier mask it last established. Three parts, each behind its own lock; every
// operation takes exactly one of them and never calls out while holding it. Clock readings are
// taken before a lock is acquired. Owned by the backend; safe to call from any thread; every
// list returned is a fresh copy the caller owns.
class InputState {
public:
    using Clock = std::function<Instant()>;

    // The clock defaults to the monotonic clock; tests pass their own.
    explicit InputState(Clock clock = {});

    ModMask current_mods() const;
    void set_modifiers_silent(ModMask mask);
    // Returns the transitions from the stored mask to `mask` and stores `mask`; the caller posts
    // the transitions afterwards.
    ModifierActions sync_modifiers(ModMask mask);

    void note_pressed(Key key, bool pressed);
    void set_pressed(const std::vector<Key>& keys);
    // Sorted by key identifier, byte for byte (F10 before F2, Delete before Digit0).
    std::vector<Key> pressed_keys() const;
    std::vector<Key> drain_pressed();

    void note_button(MouseButton button, bool pressed);
    void touch_buttons();
    std::vector<MouseButton> drain_buttons();
    // Buttons held strictly longer than `threshold`; they are removed.
    std::vector<MouseButton> drain_stuck_buttons(Duration threshold);

private:
    Instant now() const;

    Clock clock_;
    mutable std::mutex pressed_lock_;
    std::unordered_set<Key> pressed_;
    mutable std::mutex buttons_lock_;
    std::unordered_map<MouseButton, Instant> buttons_;
    mutable std::mutex mods_lock_;
    ModMask mods_ = 0;
};

}  // namespace zv
