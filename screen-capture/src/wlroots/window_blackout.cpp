#include "window_blackout.h"

#include <algorithm>

namespace zv::wlroots {

std::vector<PixelRect> excluded_parts(const std::vector<SwayWindow>& windows, std::int32_t pid,
                                      const OutputPlacement& placement) {
    std::vector<PixelRect> parts;
    for (const auto& window : windows) {
        if (window.pid != pid || !window.visible) continue;
        for (const PixelRect& part : {window.rect, window.title}) {
            const PixelRect rect = to_output_pixels(part, placement);
            if (!rect.empty()) parts.push_back(rect);
        }
    }
    return parts;
}

std::vector<PixelRect> BlackoutPlan::next(std::optional<std::vector<PixelRect>> fresh) {
    std::vector<PixelRect> now = fresh ? std::move(*fresh) : last_;
    std::vector<PixelRect> painted = now;
    wantsWholeCopy_ = false;
    for (const auto& previous : last_) {
        if (std::find(now.begin(), now.end(), previous) == now.end()) {
            painted.push_back(previous);
            wantsWholeCopy_ = true;
        }
    }
    last_ = std::move(now);
    return painted;
}

WindowBlackout::WindowBlackout(std::optional<std::int32_t> pid, std::string sway_socket)
    : pid_(pid), swaySocket_(std::move(sway_socket)) {
    if (pid_ && !swaySocket_.empty()) ipc_ = SwayIpc::connect(swaySocket_);
}

std::optional<std::vector<PixelRect>> WindowBlackout::look(const OutputPlacement& placement) {
    if (!ipc_ && !swaySocket_.empty()) ipc_ = SwayIpc::connect(swaySocket_);
    if (!ipc_) return std::nullopt;
    std::optional<std::vector<SwayWindow>> windows = ipc_->windows();
    if (!windows) {
        ipc_.reset();
        return std::nullopt;
    }
    return excluded_parts(*windows, *pid_, placement);
}

bool WindowBlackout::paint(const XrgbImage& image, std::int32_t transform,
                           const std::optional<OutputPlacement>& placement) {
    if (!pid_) return false;
    std::optional<std::vector<PixelRect>> fresh;
    if (placement) fresh = look(*placement);
    std::vector<PixelRect> black = plan_.next(std::move(fresh));
    for (PixelRect& rect : black) {
        rect = to_copied_pixels(rect, transform, image.width, image.height);
    }
    if (!black.empty()) fill_black(image, black);
    return plan_.wants_whole_copy();
}

}  // namespace zv::wlroots
