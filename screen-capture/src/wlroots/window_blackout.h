// The excluded process's windows painted black on each copied picture. Where they are comes
// from sway's window tree, looked at once per copy; a window that moved while the copy was made
// shows at either place, so the last look's places are painted too, and a fresh whole copy is
// asked for to show the old place again.
//
// Threads: one at a time (the capture thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_geometry.h"
#include "sway_tree.h"

namespace zv::wlroots {

// The parts of `windows` the process `pid` shows on the output at `placement`, in its pixels:
// each visible window and its title bar, in every output's tree (a floating one may reach into
// this output from the output whose tree holds it).
std::vector<PixelRect> excluded_parts(const std::vector<SwayWindow>& windows, std::int32_t pid,
                                      const OutputPlacement& placement);

// What to paint, from one look at the excluded parts; no state but the last look.
class BlackoutPlan {
public:
    // `fresh`: the parts seen now, nullopt when nothing could be seen (the last look's places
    // are then the best guess). Returns the rectangles to paint.
    std::vector<PixelRect> next(std::optional<std::vector<PixelRect>> fresh);
    // The last `next` dropped a place: the next copy must be whole, not wait for damage.
    bool wants_whole_copy() const { return wantsWholeCopy_; }

private:
    std::vector<PixelRect> last_;
    bool wantsWholeCopy_ = false;
};

class WindowBlackout {
public:
    // `pid` nullopt: nothing is excluded. `swaySocket` empty: no window tree to look at.
    WindowBlackout(std::optional<std::int32_t> pid, std::string sway_socket);

    bool active() const { return pid_.has_value(); }
    // Paints the excluded parts of `image`, the copied picture of the output at `placement`
    // (its upright pixels; nullopt: its place is not known) whose wl_output transform is
    // `transform`. True when the next copy must be whole.
    bool paint(const XrgbImage& image, std::int32_t transform,
               const std::optional<OutputPlacement>& placement);

private:
    std::optional<std::vector<PixelRect>> look(const OutputPlacement& placement);

    std::optional<std::int32_t> pid_;
    std::string swaySocket_;
    std::optional<SwayIpc> ipc_;
    BlackoutPlan plan_;
};

}  // namespace zv::wlroots
