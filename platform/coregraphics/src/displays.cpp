// Display queries and pointer warps against the world's display list.
#include <algorithm>
#include <cmath>

#include "objects.h"

using zv::cg::world;
using zv::cg::WorldState;

namespace {

const zv::cgworld::Display* find(const WorldState& w, CGDirectDisplayID id) {
    for (const auto& d : w.displays) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

// A mode's size in points, as the whole number the mode reports.
std::size_t points(CGFloat extent) {
    return extent > 0 ? static_cast<std::size_t>(std::lround(extent)) : 0;
}

}  // namespace

ZvCGDisplayMode::~ZvCGDisplayMode() {
    world().live_modes.fetch_sub(1);
}

extern "C" {

CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                               uint32_t* displayCount) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (w.display_list_error != kCGErrorSuccess) return w.display_list_error;
    if (displayCount == nullptr) return kCGErrorIllegalArgument;
    const auto total = static_cast<uint32_t>(w.displays.size());
    if (activeDisplays == nullptr) {
        *displayCount = total;
        return kCGErrorSuccess;
    }
    const uint32_t n = std::min(maxDisplays, total);
    for (uint32_t i = 0; i < n; ++i) activeDisplays[i] = w.displays[i].id;
    *displayCount = n;
    return kCGErrorSuccess;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    const auto* d = find(w, display);
    return d != nullptr ? d->bounds : CGRect{{0, 0}, {0, 0}};
}

// The mode's width and height, which in HiDPI modes are points, not the backing pixels.
size_t CGDisplayPixelsWide(CGDirectDisplayID display) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    const auto* d = find(w, display);
    return d != nullptr ? points(d->bounds.size.width) : 0;
}

size_t CGDisplayPixelsHigh(CGDirectDisplayID display) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    const auto* d = find(w, display);
    return d != nullptr ? points(d->bounds.size.height) : 0;
}

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display) {
    WorldState& w = world();
    zv::cgworld::Display found;
    {
        std::lock_guard guard(w.lock);
        const auto* d = find(w, display);
        if (d == nullptr || w.fail_mode) return nullptr;
        found = *d;
    }
    auto* mode = new ZvCGDisplayMode;
    w.live_modes.fetch_add(1);
    mode->width = points(found.bounds.size.width);
    mode->height = points(found.bounds.size.height);
    mode->pixel_width = found.pixels_wide;
    mode->pixel_height = found.pixels_high;
    return mode;
}

size_t CGDisplayModeGetWidth(CGDisplayModeRef mode) {
    return mode != nullptr ? mode->width : 0;
}

size_t CGDisplayModeGetHeight(CGDisplayModeRef mode) {
    return mode != nullptr ? mode->height : 0;
}

size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode) {
    return mode != nullptr ? mode->pixel_width : 0;
}

size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode) {
    return mode != nullptr ? mode->pixel_height : 0;
}

void CGDisplayModeRelease(CGDisplayModeRef mode) {
    if (mode != nullptr) zv::cg::release(mode);
}

CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    CGError result = kCGErrorSuccess;
    if (!w.warp_results.empty()) {
        result = w.warp_results.front();
        w.warp_results.pop_front();
    }
    if (w.recording) w.warps.push_back({newCursorPosition, result});
    if (result == kCGErrorSuccess) w.pointer = newCursorPosition;
    return result;
}

}  // extern "C"
