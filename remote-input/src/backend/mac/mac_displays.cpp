// Display enumeration: the system's active displays in its order, at most 16.
#include <ApplicationServices/ApplicationServices.h>

#include <algorithm>
#include <cmath>

#include "backend/mac/mac_backend.h"

namespace zv {
namespace {

constexpr std::uint32_t MAX_LISTED_DISPLAYS = 16;

// Device pixels per point; 1.0 when the bounds give nothing to divide by.
double scale_of(double width, double height, double pixels_wide, double pixels_high) {
    if (!(width > 0.0 && height > 0.0)) return 1.0;
    const double sx = pixels_wide / width;
    const double sy = pixels_high / height;
    if (std::isnan(sx)) return sy;
    return std::isnan(sy) ? sx : std::min(sx, sy);
}

struct BackingSize {
    double wide;
    double high;
};

// The current mode's backing pixels. In HiDPI modes CGDisplayPixelsWide/High report points,
// so they serve only when the mode cannot be read.
BackingSize backing_size(CGDirectDisplayID id) {
    if (CGDisplayModeRef mode = CGDisplayCopyDisplayMode(id)) {
        const std::size_t wide = CGDisplayModeGetPixelWidth(mode);
        const std::size_t high = CGDisplayModeGetPixelHeight(mode);
        CGDisplayModeRelease(mode);
        if (wide > 0 && high > 0) return {static_cast<double>(wide), static_cast<double>(high)};
    }
    return {static_cast<double>(CGDisplayPixelsWide(id)),
            static_cast<double>(CGDisplayPixelsHigh(id))};
}

}  // namespace

std::vector<DisplayInfo> MacBackend::list_displays() {
    CGDirectDisplayID ids[MAX_LISTED_DISPLAYS] = {};
    std::uint32_t count = 0;
    // A failure leaves the count at 0, which is an empty list.
    (void)CGGetActiveDisplayList(MAX_LISTED_DISPLAYS, ids, &count);
    const std::uint32_t n = std::min(count, MAX_LISTED_DISPLAYS);
    std::vector<DisplayInfo> displays;
    displays.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const CGRect b = CGDisplayBounds(ids[i]);
        const BackingSize pixels = backing_size(ids[i]);
        DisplayInfo info;
        info.id = ids[i];
        info.bounds = {b.origin.x, b.origin.y, b.size.width, b.size.height};
        info.scale = scale_of(b.size.width, b.size.height, pixels.wide, pixels.high);
        displays.push_back(info);
    }
    return displays;
}

}  // namespace zv
