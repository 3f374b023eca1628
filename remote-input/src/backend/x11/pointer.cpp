// Pointer injection: absolute XTest motion in pixels, buttons and the wheel.

#include <algorithm>
#include <cmath>
#include <limits>

#include "x11_backend.h"
#include "xtest.h"

namespace zv::x11 {
namespace {

int to_protocol(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // 32-bit saturation first, as on every platform, then the 16-bit range of the protocol.
    const double saturated = std::clamp(rounded, double(std::numeric_limits<std::int32_t>::min()),
                                        double(std::numeric_limits<std::int32_t>::max()));
    return static_cast<int>(std::clamp(saturated, -32768.0, 32767.0));
}

double unit_clamp(double v) {
    return std::isnan(v) ? v : std::clamp(v, 0.0, 1.0);
}

// The far edge is the first pixel of whatever lies beyond the display: a fraction at or clamped
// to 1 lands on the display's last pixel instead.
double within(double pixel, double start, double extent, double scale) {
    if (!(extent > 0.0) || std::isnan(pixel)) return pixel;
    return std::min(std::round(pixel), std::ceil((start + extent) * scale) - 1.0);
}

}  // namespace

Pixel pixel_of(const DisplayInfo& display, double x, double y) {
    const double scale = std::isfinite(display.scale) && display.scale > 0.0 ? display.scale : 1.0;
    const Rect& b = display.bounds;
    return {
        to_protocol(within((b.left + b.width * unit_clamp(x)) * scale, b.left, b.width, scale)),
        to_protocol(within((b.top + b.height * unit_clamp(y)) * scale, b.top, b.height, scale))};
}

unsigned button_number(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return 1;
        case MouseButton::Middle:
            return 2;
        case MouseButton::Right:
            return 3;
        case MouseButton::X1:
            return 8;
        case MouseButton::X2:
            return 9;
    }
    return 1;
}

WheelClicks wheel_clicks(WheelDirection direction, std::int32_t notches) {
    const std::int64_t n = notches;
    const bool reverse = n < 0;
    unsigned button = 0;
    switch (direction) {
        case WheelDirection::Up:
            button = reverse ? 5 : 4;
            break;
        case WheelDirection::Down:
            button = reverse ? 4 : 5;
            break;
        case WheelDirection::Left:
            button = reverse ? 7 : 6;
            break;
        case WheelDirection::Right:
            button = reverse ? 6 : 7;
            break;
    }
    return {button, std::min(reverse ? -n : n, MAX_WHEEL_CLICKS)};
}

void X11Backend::release_button(Display* display, MouseButton button) {
    fake_button(display, button_number(button), false);
}

void X11Backend::note_button(MouseButton button, bool down) {
    const unsigned bit = 1u << static_cast<unsigned>(button);
    buttons_down_ = down ? (buttons_down_ | bit) : (buttons_down_ & ~bit);
    state_.note_button(button, down);
}

bool X11Backend::holds_button(MouseButton button) const {
    return (buttons_down_ & (1u << static_cast<unsigned>(button))) != 0;
}

InjectStatus X11Backend::inject_mouse_move(const DisplayInfo& target, double x, double y,
                                           ModMask mods) {
    const Call call(*this);
    Display* display = ready(false);
    if (display == nullptr) return InjectStatus::NoPermission;
    const Pixel at = pixel_of(current(target), x, y);
    sync_modifiers_to(display, mods);
    fake_motion(display, at.x, at.y);
    return flushed(display, true) ? InjectStatus::Ok : InjectStatus::NoPermission;
}

InjectStatus X11Backend::inject_mouse_button(const DisplayInfo& target, MouseButton button,
                                             bool down, double x, double y, ModMask mods) {
    const Call call(*this);
    Display* display = ready(false);
    if (display == nullptr) return InjectStatus::NoPermission;
    const Pixel at = pixel_of(current(target), x, y);
    sync_modifiers_to(display, mods);
    // X buttons have no location of their own: the press lands where the pointer is.
    fake_motion(display, at.x, at.y);
    fake_button(display, button_number(button), down);
    note_button(button, down);
    return flushed(display, true) ? InjectStatus::Ok : InjectStatus::NoPermission;
}

InjectStatus X11Backend::inject_wheel(const DisplayInfo& target, WheelDirection direction,
                                      std::int32_t notches, double x, double y, ModMask mods) {
    const Call call(*this);
    Display* display = ready(false);
    if (display == nullptr) return InjectStatus::NoPermission;
    const Pixel at = pixel_of(current(target), x, y);
    sync_modifiers_to(display, mods);
    fake_motion(display, at.x, at.y);
    const WheelClicks clicks = wheel_clicks(direction, notches);
    for (std::int64_t i = 0; i < clicks.count; ++i) {
        fake_button(display, clicks.button, true);
        fake_button(display, clicks.button, false);
    }
    return flushed(display, true) ? InjectStatus::Ok : InjectStatus::NoPermission;
}

}  // namespace zv::x11
