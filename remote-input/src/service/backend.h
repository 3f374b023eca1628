// The one seam between the helper's service and the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/keys.h"
#include "protocol/messages.h"
#include "service/clock.h"

namespace zv {

// A request that may post many events (a long text, a state_sync listing many keys), posted
// slice by slice so that its caller can let go of the backend between slices and stop when the
// session has ended meanwhile. Used under the backend lock only; borrows the backend and the
// request's values, so it must not outlive either.
class Injection {
public:
    virtual ~Injection() = default;
    // Posts the next slice, at most about MAX_SLICE_EVENTS events. False once nothing is left.
    virtual bool post_slice() = 0;
    // The request's status; final once post_slice has returned false.
    virtual InjectStatus status() const = 0;
};

inline constexpr std::size_t MAX_SLICE_EVENTS = 64;

// Posts every slice that is left; the request's status.
InjectStatus run_to_end(Injection& injection);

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
    // The sliced forms below, run to the end in one call.
    InjectStatus inject_text(const std::string& text) { return run_to_end(*start_text(text)); }
    InjectStatus sync_state(const std::vector<Key>& pressed, ModMask mods) {
        return run_to_end(*start_sync_state(pressed, mods));
    }
    virtual void reset_input_state() = 0;
    virtual void note_activity() = 0;
    virtual std::size_t release_stuck_buttons(Duration older_than) = 0;
    // Empty optional on success, otherwise the error text.
    virtual std::optional<std::string> selftest_mouse_move() = 0;
    // Why the local input lock cannot exist on this platform at all (set_lock then engages
    // nothing); empty where it can.
    virtual std::optional<std::string> lock_unavailable() { return std::nullopt; }

    // Text and held-state reconciliation as slices, the two requests that may post many
    // events. The injection borrows the backend and the arguments.
    virtual std::unique_ptr<Injection> start_text(const std::string& text) = 0;
    virtual std::unique_ptr<Injection> start_sync_state(const std::vector<Key>& pressed,
                                                        ModMask mods) = 0;

    // Called by the watchdog once per cycle: a backend whose input lock can be lost behind its
    // back (the system turned it off, or keeps the keyboard from it) checks it here and logs
    // what changed. Nothing by default.
    virtual void watch_lock() {}
    // Whether the backend connected to the system's display server anew (a server that went
    // away and came back, maybe with other displays) since the display list was last asked
    // for. Clears the mark.
    virtual bool take_reconnected() { return false; }
    // Server mode turns this on for a request that more requests already wait behind: a
    // pointer, wheel or key request may then leave its events buffered, for the next request
    // handled with it off (which writes them with its own) or for flush_writes(), so that a
    // burst goes to the system in few writes. Off, a request writes its events, and whatever was
    // left buffered before them, before it returns. Nothing by default.
    virtual void batch_writes(bool on) { (void)on; }
    // Writes out what batch_writes left buffered. Nothing by default.
    virtual void flush_writes() {}
    // While the input lock is engaged: why it cannot do its whole job now, if it cannot (the
    // text of the WARN line the backend logged about it). Nothing by default.
    virtual std::optional<std::string> lock_warning() { return std::nullopt; }
};

}  // namespace zv
