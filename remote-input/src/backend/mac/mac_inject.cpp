// Pointer injection: moves, buttons and the wheel, plus the modifier sync every path shares.
#include <ApplicationServices/ApplicationServices.h>

#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "backend/mac/mac_grants.h"
#include "backend/mac/mac_post.h"

namespace zv {

using mac::post_event;

namespace {

// A button event with its click state, which applications read as the click count.
void post_mouse(CGEventRef event, std::int64_t clicks, CGEventFlags flags) {
    if (event != nullptr) CGEventSetIntegerValueField(event, kCGMouseEventClickState, clicks);
    post_event(event, flags);
}

}  // namespace

void MacBackend::post_modifier_event(std::uint8_t modifier, bool down, ModMask mods) {
    mac::CFOwner<CGEventRef> event(
        CGEventCreateKeyboardEvent(nullptr, mac::modifier_keycode(modifier), down));
    if (!event) return;
    CGEventSetType(event.get(), kCGEventFlagsChanged);
    post_event(std::move(event), mac::flags_of(mods));
}

void MacBackend::sync_modifiers_to(ModMask mods) {
    // The tracker stores the new mask under its lock; the events go out after it is released.
    for (const ModifierAction& action : state_.sync_modifiers(mods)) {
        post_modifier_event(action.modifier, action.press, mods);
    }
}

void MacBackend::post_button_release(MouseButton button) {
    CGPoint at{0, 0};
    if (const mac::CFOwner<CGEventRef> probe(CGEventCreate(nullptr)); probe) {
        at = CGEventGetLocation(probe.get());
    }
    const mac::ButtonEvents events = mac::button_events(button);
    const std::int64_t clicks = pointer_.release(button);
    pointer_.forget(button);  // the helper's own clean-up ends any click sequence
    post_mouse(CGEventCreateMouseEvent(nullptr, events.release, at, events.number), clicks,
               CGEventFlags{0});
}

void MacBackend::post_move(CGPoint at, ModMask mods) {
    // Applications take a plain move with a button down for a move, not a drag.
    pointer_.moved(at);
    const std::optional<mac::DragEvent> drag = pointer_.drag();
    post_event(drag ? CGEventCreateMouseEvent(nullptr, drag->type, at, drag->number)
                    : CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, at, kCGMouseButtonLeft),
               mac::flags_of(mods));
}

InjectStatus MacBackend::inject_mouse_move(const DisplayInfo& display, double x, double y,
                                           ModMask mods) {
    if (!mac::post_event_access()) return InjectStatus::NoPermission;
    const CGPoint at = mac::target_point(display, x, y);
    sync_modifiers_to(mods);
    post_move(at, mods);
    return InjectStatus::Ok;
}

InjectStatus MacBackend::inject_mouse_button(const DisplayInfo& display, MouseButton button,
                                             bool down, double x, double y, ModMask mods) {
    if (!mac::post_event_access()) return InjectStatus::NoPermission;
    const CGPoint at = mac::target_point(display, x, y);
    sync_modifiers_to(mods);
    const mac::ButtonEvents events = mac::button_events(button);
    // The user's interval is read at every press: it may change while the helper runs.
    const std::int64_t clicks =
        down ? pointer_.press(button, at, now(), mac::double_click_interval())
             : pointer_.release(button);
    post_mouse(
        CGEventCreateMouseEvent(nullptr, down ? events.press : events.release, at, events.number),
        clicks, mac::flags_of(mods));
    // Recorded even when the event could not be made, so a release is still attempted later.
    state_.note_button(button, down);
    return InjectStatus::Ok;
}

InjectStatus MacBackend::inject_wheel(const DisplayInfo& display, WheelDirection direction,
                                      std::int32_t notches, double x, double y, ModMask mods) {
    if (!mac::post_event_access()) return InjectStatus::NoPermission;
    const CGPoint at = mac::target_point(display, x, y);
    sync_modifiers_to(mods);
    post_move(at, mods);

    const std::int64_t n = notches;
    std::int64_t vertical = 0;
    std::int64_t horizontal = 0;
    switch (direction) {
        case WheelDirection::Up:
            vertical = n;
            break;
        case WheelDirection::Down:
            vertical = -n;
            break;
        case WheelDirection::Left:
            horizontal = n;
            break;
        case WheelDirection::Right:
            horizontal = -n;
            break;
    }
    mac::CFOwner<CGEventRef> scroll(CGEventCreate(nullptr));
    if (!scroll) return InjectStatus::InvalidCoordinates;
    CGEventSetType(scroll.get(), kCGEventScrollWheel);
    CGEventSetFlags(scroll.get(), mac::flags_of(mods));
    // Not continuous: the deltas count as lines, one notch per line.
    CGEventSetIntegerValueField(scroll.get(), kCGScrollWheelEventIsContinuous, 0);
    CGEventSetIntegerValueField(scroll.get(), kCGScrollWheelEventDeltaAxis1, vertical);
    CGEventSetIntegerValueField(scroll.get(), kCGScrollWheelEventDeltaAxis2, horizontal);
    post_event(std::move(scroll), mac::NO_FLAGS);
    return InjectStatus::Ok;
}

}  // namespace zv
