// The one seam between the helper's service and the operating system (InputBackend), and the
// record of what the helper itself holds down on the host's behalf (InputState).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "keys.h"
#include "messages.h"

namespace zv {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;
using Duration = std::chrono::nanoseconds;

// Raised by the input lock's tap when the release hotkey is pressed while input is locked;
// read and cleared by the watchdog, cleared at session start and by set_lock(true).
// Only single, sequentially consistent operations touch it.
extern std::atomic<bool> HOTKEY_TRIGGERED;

// Every operation reports through its result; none throws. In server mode every call is made
// while holding the backend mutex of App, so implementations need no locking of their own.
class InputBackend {
public:
    virtual ~InputBackend() = default;

    virtual bool permission_ok() = 0;
    // At most 16 displays in the system's order; possibly empty.
    virtual std::vector<DisplayInfo> list_displays() = 0;
    virtual void set_lock(bool on) = 0;
    // x, y are fractions of the display's width and height; only display.bounds is used.
    virtual InjectStatus inject_mouse_move(const DisplayInfo& display, double x, double y,
                                           ModMask mods) = 0;
    virtual InjectStatus inject_mouse_button(const DisplayInfo& display, MouseButton button,
                                             bool down, double x, double y, ModMask mods) = 0;
    virtual InjectStatus inject_wheel(const DisplayInfo& display, WheelDirection direction,
                                      std::int32_t notches, double x, double y, ModMask mods) = 0;
    virtual InjectStatus inject_key(Key key, bool down, ModMask mods) = 0;
    virtual InjectStatus inject_text(const std::string& text) = 0;
    virtual InjectStatus sync_state(const std::vector<Key>& pressed, ModMask mods) = 0;
    virtual void reset_input_state() = 0;
    virtual void note_activity() = 0;
    virtual std::size_t release_stuck_buttons(Duration older_than) = 0;
    // Empty optional on success, otherwise the error text.
    virtual std::optional<std::string> selftest_mouse_move() = 0;
};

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
    // Transitions from the stored mask to `mask`; stores `mask` before the caller posts them.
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
