// Display modes and the YCbCr matrix names.
#include <sck_model/core_graphics.h>

#include "world_state.h"

namespace zv::sck {

namespace {
const CFStringObject kMatrix709{"ITU_R_709_2"};
const CFStringObject kMatrix601{"ITU_R_601_4"};
const CFStringObject kMatrix240M{"SMPTE_240M_1995"};
const CFStringObject kSRGB{"kCGColorSpaceSRGB"};
const CFStringObject kDisplayP3{"kCGColorSpaceDisplayP3"};
}  // namespace

const CFStringRef kCGDisplayStreamYCbCrMatrix_ITU_R_709_2 = &kMatrix709;
const CFStringRef kCGDisplayStreamYCbCrMatrix_ITU_R_601_4 = &kMatrix601;
const CFStringRef kCGDisplayStreamYCbCrMatrix_SMPTE_240M_1995 = &kMatrix240M;
const CFStringRef kCGColorSpaceSRGB = &kSRGB;
const CFStringRef kCGColorSpaceDisplayP3 = &kDisplayP3;

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display) {
    detail::World& w = detail::world();
    std::lock_guard lock(w.mutex);
    auto found = w.modes.find(display);
    if (found == w.modes.end()) return nullptr;
    w.modesOutstanding += 1;
    return new CGDisplayModeObject{found->second};
}

void CGDisplayModeRelease(CGDisplayModeRef mode) {
    if (mode == nullptr) return;
    delete mode;
    detail::World& w = detail::world();
    std::lock_guard lock(w.mutex);
    w.modesOutstanding -= 1;
}

std::size_t CGDisplayModeGetWidth(CGDisplayModeRef mode) {
    return mode ? mode->size.width : 0;
}
std::size_t CGDisplayModeGetHeight(CGDisplayModeRef mode) {
    return mode ? mode->size.height : 0;
}
std::size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode) {
    return mode ? mode->size.pixelWidth : 0;
}
std::size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode) {
    return mode ? mode->size.pixelHeight : 0;
}
double CGDisplayModeGetRefreshRate(CGDisplayModeRef mode) {
    return mode ? mode->size.refreshRate : 0.0;
}

namespace detail {

std::map<CGDirectDisplayID, sck_world::DisplayModeSize> default_modes() {
    return {{1, {1440, 900, 2880, 1800, 60.0}}};
}

std::map<CGDirectDisplayID, sck_world::DisplayModeSize> unscaled_modes(
    const std::vector<std::shared_ptr<SCDisplay>>& displays) {
    std::map<CGDirectDisplayID, sck_world::DisplayModeSize> modes;
    for (const auto& display : displays) {
        const auto width = static_cast<std::size_t>(display->width());
        const auto height = static_cast<std::size_t>(display->height());
        modes.emplace(display->displayID(),
                      sck_world::DisplayModeSize{width, height, width, height, 60.0});
    }
    return modes;
}

}  // namespace detail

}  // namespace zv::sck
