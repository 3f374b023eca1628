// Display queries and pointer warps against the world's display list.
#include <algorithm>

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

}  // namespace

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

size_t CGDisplayPixelsWide(CGDirectDisplayID display) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    const auto* d = find(w, display);
    return d != nullptr ? d->pixels_wide : 0;
}

size_t CGDisplayPixelsHigh(CGDirectDisplayID display) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    const auto* d = find(w, display);
    return d != nullptr ? d->pixels_high : 0;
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
