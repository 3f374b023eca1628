// Pointer injection: absolute motion on the session's output, buttons and the wheel, each batch
// ended by a frame.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "backend/evdev_input.h"
#include "wlroots_backend.h"

namespace zv::wlroots {
namespace {

double unit_clamp(double v) {
    return std::isnan(v) ? v : std::clamp(v, 0.0, 1.0);
}

// Rounded half away from zero and saturated to 32 bits, NaN 0: the global point's arithmetic.
double global_coordinate(double value) {
    if (std::isnan(value)) return 0.0;
    return std::clamp(std::round(value), double(std::numeric_limits<std::int32_t>::min()),
                      double(std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t extent_of(double size) {
    if (!std::isfinite(size) || size < 1.0) return 1;
    return static_cast<std::uint32_t>(std::min(std::round(size), 1.0e9));
}

std::uint32_t within(double offset, std::uint32_t extent) {
    return static_cast<std::uint32_t>(std::clamp(offset, 0.0, double(extent)));
}

}  // namespace

std::uint32_t event_time() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

OutputPoint output_point(const DisplayInfo& display, double x, double y) {
    const Rect& b = display.bounds;
    OutputPoint point;
    point.width = extent_of(b.width);
    point.height = extent_of(b.height);
    const double gx = global_coordinate(b.left + b.width * unit_clamp(x));
    const double gy = global_coordinate(b.top + b.height * unit_clamp(y));
    point.x = within(gx - b.left, point.width);
    point.y = within(gy - b.top, point.height);
    return point;
}

OutputPoint untransformed_point(const OutputPoint& p, std::int32_t transform) {
    const std::uint32_t w = p.width;
    const std::uint32_t h = p.height;
    switch (transform) {
        case WL_OUTPUT_TRANSFORM_90:
            return {p.y, w - p.x, h, w};
        case WL_OUTPUT_TRANSFORM_180:
            return {w - p.x, h - p.y, w, h};
        case WL_OUTPUT_TRANSFORM_270:
            return {h - p.y, p.x, h, w};
        case WL_OUTPUT_TRANSFORM_FLIPPED:
            return {w - p.x, p.y, w, h};
        case WL_OUTPUT_TRANSFORM_FLIPPED_90:
            return {p.y, p.x, h, w};
        case WL_OUTPUT_TRANSFORM_FLIPPED_180:
            return {p.x, h - p.y, w, h};
        case WL_OUTPUT_TRANSFORM_FLIPPED_270:
            return {h - p.y, w - p.x, h, w};
        default:
            return p;
    }
}

std::uint32_t button_code(MouseButton button) {
    return evdev::button_code(button);
}

WheelSteps wheel_steps(WheelDirection direction, std::int32_t notches) {
    const std::int64_t n = std::clamp<std::int64_t>(notches, -MAX_WHEEL_STEPS, MAX_WHEEL_STEPS);
    switch (direction) {
        case WheelDirection::Up:
            return {WL_POINTER_AXIS_VERTICAL_SCROLL, static_cast<std::int32_t>(-n)};
        case WheelDirection::Down:
            return {WL_POINTER_AXIS_VERTICAL_SCROLL, static_cast<std::int32_t>(n)};
        case WheelDirection::Left:
            return {WL_POINTER_AXIS_HORIZONTAL_SCROLL, static_cast<std::int32_t>(-n)};
        case WheelDirection::Right:
            return {WL_POINTER_AXIS_HORIZONTAL_SCROLL, static_cast<std::int32_t>(n)};
    }
    return {};
}

zwlr_virtual_pointer_v1* WlrootsBackend::pointer_for(std::uint32_t global) {
    if (const auto found = pointers_.find(global); found != pointers_.end()) return found->second;
    const Output* output = connection_->output(global);
    if (output == nullptr) return nullptr;
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
            connection_->pointers(), connection_->seat(), output->output);
    pointers_.emplace(global, pointer);
    return pointer;
}

zwlr_virtual_pointer_v1* WlrootsBackend::any_pointer() {
    if (!pointers_.empty()) return pointers_.begin()->second;
    const std::vector<const Output*> outputs = connection_->outputs();
    return outputs.empty() ? nullptr : pointer_for(outputs.front()->global);
}

InjectStatus WlrootsBackend::move_to(const DisplayInfo& display, double x, double y) {
    const OutputPoint at = output_point(display, x, y);
    // The session's output has gone since the host chose it: no point of it can be reached.
    if (display.id > std::numeric_limits<std::uint32_t>::max())
        return InjectStatus::InvalidCoordinates;
    const auto global = static_cast<std::uint32_t>(display.id);
    zwlr_virtual_pointer_v1* pointer = pointer_for(global);
    if (pointer == nullptr) return InjectStatus::InvalidCoordinates;
    const Output* output = connection_->output(global);
    const OutputPoint sent = untransformed_point(at, output != nullptr ? output->transform : 0);
    zwlr_virtual_pointer_v1_motion_absolute(pointer, event_time(), sent.x, sent.y, sent.width,
                                            sent.height);
    zwlr_virtual_pointer_v1_frame(pointer);
    return InjectStatus::Ok;
}

void WlrootsBackend::press_button(MouseButton button, bool down) {
    zwlr_virtual_pointer_v1* pointer = any_pointer();
    if (pointer == nullptr) return;
    zwlr_virtual_pointer_v1_button(
        pointer, event_time(), button_code(button),
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
}

InjectStatus WlrootsBackend::inject_mouse_move(const DisplayInfo& display, double x, double y,
                                               ModMask mods) {
    if (ready() == nullptr) return InjectStatus::NoPermission;
    sync_modifiers_to(mods);
    const InjectStatus moved = move_to(display, x, y);
    if (!flushed()) return InjectStatus::NoPermission;
    return moved;
}

InjectStatus WlrootsBackend::inject_mouse_button(const DisplayInfo& display, MouseButton button,
                                                 bool down, double x, double y, ModMask mods) {
    if (ready() == nullptr) return InjectStatus::NoPermission;
    sync_modifiers_to(mods);
    // Buttons have no position of their own: the press lands where the pointer is. A release
    // is sent even when the output has gone, so nothing stays held.
    const InjectStatus moved = move_to(display, x, y);
    if (moved == InjectStatus::Ok || !down) {
        press_button(button, down);
        state_.note_button(button, down);
    }
    if (!flushed()) return InjectStatus::NoPermission;
    return moved;
}

InjectStatus WlrootsBackend::inject_wheel(const DisplayInfo& display, WheelDirection direction,
                                          std::int32_t notches, double x, double y, ModMask mods) {
    if (ready() == nullptr) return InjectStatus::NoPermission;
    sync_modifiers_to(mods);
    InjectStatus moved = move_to(display, x, y);
    const WheelSteps wheel = wheel_steps(direction, notches);
    if (moved == InjectStatus::Ok && wheel.steps != 0) {
        zwlr_virtual_pointer_v1* pointer = pointer_for(static_cast<std::uint32_t>(display.id));
        const std::uint32_t time = event_time();
        zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(
            pointer, time, wheel.axis, wl_fixed_from_int(wheel.steps * WHEEL_STEP), wheel.steps);
        zwlr_virtual_pointer_v1_frame(pointer);
    }
    if (!flushed()) return InjectStatus::NoPermission;
    return moved;
}

}  // namespace zv::wlroots
