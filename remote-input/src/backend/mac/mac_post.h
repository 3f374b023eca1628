// Posting one event: the last step of every injection path.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <optional>

#include "backend/mac/cf_owner.h"
#include "backend/mac/mac_events.h"

namespace zv::mac {

inline constexpr std::optional<CGEventFlags> NO_FLAGS = std::nullopt;

// Sets the flags when given, marks the event as the helper's own, posts it at the HID level and
// releases it. An event that could not be created (NULL) is skipped silently.
inline void post_event(CFOwner<CGEventRef> event, std::optional<CGEventFlags> flags) {
    if (!event) return;
    if (flags) CGEventSetFlags(event.get(), *flags);
    CGEventSetIntegerValueField(event.get(), kCGEventSourceUserData, OWN_EVENT_MARKER);
    CGEventPost(kCGHIDEventTap, event.get());
}

// The same for an event just created (owned from here on).
inline void post_event(CGEventRef created, std::optional<CGEventFlags> flags) {
    post_event(CFOwner<CGEventRef>(created), flags);
}

// A key event with `flags`, and AlphaShift when the system's Caps Lock is on (a new keyboard
// event starts with it): Caps Lock is the system's state, not the helper's, and applications
// read it from the event's flags.
inline void post_key(CGKeyCode code, bool down, CGEventFlags flags) {
    CFOwner<CGEventRef> event(CGEventCreateKeyboardEvent(nullptr, code, down));
    if (event) flags |= CGEventGetFlags(event.get()) & kCGEventFlagMaskAlphaShift;
    post_event(std::move(event), flags);
}

}  // namespace zv::mac
