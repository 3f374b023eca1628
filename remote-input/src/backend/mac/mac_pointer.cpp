#include "backend/mac/mac_pointer.h"

#include <cmath>

#include "backend/mac/cf_owner.h"
#include "backend/mac/mac_events.h"

namespace zv::mac {
namespace {

std::size_t index_of(MouseButton button) {
    return static_cast<std::size_t>(button);
}

bool near(CGPoint a, CGPoint b) {
    return std::fabs(a.x - b.x) <= CLICK_DISTANCE && std::fabs(a.y - b.y) <= CLICK_DISTANCE;
}

CGEventType dragged_type(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return kCGEventLeftMouseDragged;
        case MouseButton::Right:
            return kCGEventRightMouseDragged;
        default:
            return kCGEventOtherMouseDragged;
    }
}

}  // namespace

Duration double_click_interval() {
    const CFOwner<CFStringRef> key(CFStringCreateWithCString(
        nullptr, "com.apple.mouse.doubleClickThreshold", kCFStringEncodingUTF8));
    if (!key) return DEFAULT_DOUBLE_CLICK_INTERVAL;
    const CFOwner<CFPropertyListRef> value(
        CFPreferencesCopyAppValue(key.get(), kCFPreferencesAnyApplication));
    if (!value) return DEFAULT_DOUBLE_CLICK_INTERVAL;
    // System Settings writes a number, `defaults write -g` a string unless told -float; the
    // system reads either as a number (NSUserDefaults' doubleForKey:), and so does the helper.
    double seconds = 0;
    const CFTypeID type = CFGetTypeID(value.get());
    if (type == CFNumberGetTypeID()) {
        if (!CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberDoubleType,
                              &seconds)) {
            return DEFAULT_DOUBLE_CLICK_INTERVAL;
        }
    } else if (type == CFStringGetTypeID()) {
        seconds = CFStringGetDoubleValue(static_cast<CFStringRef>(value.get()));
    } else {
        return DEFAULT_DOUBLE_CLICK_INTERVAL;
    }
    // The settings offer about 0.15 to 5 s; anything else is no setting we can use.
    if (!(seconds > 0.0 && seconds <= 60.0)) return DEFAULT_DOUBLE_CLICK_INTERVAL;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

std::int64_t PointerTracker::press(MouseButton button, CGPoint at, Instant now, Duration interval) {
    std::int64_t count = 1;
    if (last_ && last_->button == button && near(last_->at, at) && last_->count < 3) {
        // A clock reading earlier than the last press counts as no time at all.
        const Duration elapsed = now > last_->when ? now - last_->when : Duration::zero();
        if (elapsed <= interval) count = last_->count + 1;
    }
    last_ = Sequence{button, at, now, count};
    held_[index_of(button)] = true;
    press_count_[index_of(button)] = count;
    return count;
}

std::int64_t PointerTracker::release(MouseButton button) {
    const std::size_t i = index_of(button);
    held_[i] = false;
    return press_count_[i] > 0 ? press_count_[i] : 1;
}

void PointerTracker::moved(CGPoint at) {
    if (last_ && !near(last_->at, at)) last_.reset();
}

void PointerTracker::forget(MouseButton button) {
    held_[index_of(button)] = false;
    last_.reset();
}

void PointerTracker::forget_all() {
    held_ = {};
    last_.reset();
}

std::optional<DragEvent> PointerTracker::drag() const {
    for (std::size_t i = 0; i < BUTTONS; ++i) {
        if (!held_[i]) continue;
        const auto button = static_cast<MouseButton>(i);
        return DragEvent{dragged_type(button), button_events(button).number};
    }
    return std::nullopt;
}

}  // namespace zv::mac
