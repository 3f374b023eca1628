// Displays: the compositor's outputs in the order it announced them, in its logical
// coordinates, with the pixels of the current mode per logical unit as the scale.
#include <wayland-client.h>

#include <algorithm>

#include "wlroots_backend.h"

namespace zv::wlroots {
namespace {

constexpr std::size_t MAX_LISTED_DISPLAYS = 16;

}  // namespace

DisplayInfo display_of(const Output& output) {
    // A quarter turn lays the mode's width along the layout's height.
    const bool turned = (output.transform % 2) == 1;
    const double pixels_wide = turned ? output.mode_height : output.mode_width;
    const double pixels_high = turned ? output.mode_width : output.mode_height;
    DisplayInfo info;
    info.id = output.global;
    if (output.has_logical_size) {
        info.bounds = {double(output.logical_x), double(output.logical_y),
                       double(output.logical_width), double(output.logical_height)};
    } else {
        const double scale = output.scale > 0 ? output.scale : 1;
        info.bounds = {double(output.x), double(output.y), pixels_wide / scale,
                       pixels_high / scale};
    }
    info.scale = 1.0;
    if (info.bounds.width > 0 && info.bounds.height > 0) {
        info.scale = std::min(pixels_wide / info.bounds.width, pixels_high / info.bounds.height);
    }
    return info;
}

std::vector<DisplayInfo> WlrootsBackend::list_displays() {
    const bool connected = connection_ && !connection_->broken();
    if (connect() == nullptr) return {};
    // Outputs announced since the last call are bound in the first round trip and described
    // in the second; a connection opened just now has made both.
    if (connected && (!connection_->roundtrip() || !connection_->roundtrip())) {
        drop_connection();
        return {};
    }
    std::vector<DisplayInfo> displays;
    for (const Output* output : connection_->outputs()) {
        if (displays.size() == MAX_LISTED_DISPLAYS) break;
        displays.push_back(display_of(*output));
    }
    return displays;
}

}  // namespace zv::wlroots
