// What a Mac application reads from pointer events beyond their type and place: the dragged
// types while a button is held, and the click count. A program that posts mouse events must
// supply both itself. Plain logic over the backend's own record of its presses.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "protocol/messages.h"
#include "service/clock.h"

namespace zv::mac {

// A second press of the same button no longer than the user's double-click interval after the
// first, and no further than CLICK_DISTANCE points from it in either direction, is a double
// click. The interval is the user's setting (double_click_interval); this is the system's
// default, for a user who never set it.
inline constexpr Duration DEFAULT_DOUBLE_CLICK_INTERVAL = std::chrono::milliseconds(500);
inline constexpr double CLICK_DISTANCE = 4.0;

// The user's double-click interval: the global preference "com.apple.mouse.doubleClickThreshold"
// in seconds (what System Settings' double-click speed writes, as a number; a string holding a
// number counts too), or the default when it is not set or not a positive number.
Duration double_click_interval();

struct DragEvent {
    CGEventType type;
    CGMouseButton number;
};

// Owned by the backend and touched only inside its operations, which never run at the same
// time (the holder's mutex, or one diagnostic thread); so it has no lock of its own.
class PointerTracker {
public:
    // A press of `button` at `at`: returns its click state, 1 to 3. Counts up from the previous
    // press when it is the same button, within `interval` and the distance; after 3, and
    // otherwise, the count starts again at 1.
    std::int64_t press(MouseButton button, CGPoint at, Instant now, Duration interval);
    // A release: returns the click state of the button's press (1 without one).
    std::int64_t release(MouseButton button);
    // The pointer went to `at`: beyond the distance from the last press, the count restarts.
    void moved(CGPoint at);
    // Buttons released by the helper's own clean-up, which also ends any click sequence.
    void forget(MouseButton button);
    void forget_all();

    // For a move: the dragged type and number of the lowest held button (left, right, then the
    // others in order), or none when no button is held.
    std::optional<DragEvent> drag() const;

private:
    static constexpr std::size_t BUTTONS = 5;
    struct Sequence {
        MouseButton button;
        CGPoint at;
        Instant when;
        std::int64_t count;
    };

    std::array<bool, BUTTONS> held_{};
    std::array<std::int64_t, BUTTONS> press_count_{};
    std::optional<Sequence> last_;
};

}  // namespace zv::mac
