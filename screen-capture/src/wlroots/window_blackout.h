// The excluded process's windows painted black on each copied picture. Where they are comes
// from sway's window tree, kept from copy to copy and read again only when something may have
// moved them: sway sent a window or workspace event, the output moved, or the pixels under the
// black-out changed (sway 1.7 sends no event when a floating window is moved or resized, nor
// when a layout changes; a window that moves off its place changes what shows there). What a
// copy shows outside the black-out is always its own: a window that opens sends an event that
// is read before the copy is sent. A copy whose places cannot be known (the tree cannot be
// read) is not sent. A window that moved while the copy was made shows at either place, so the
// last look's places are painted too, and a fresh whole copy is asked for to show the old place
// again.
//
// Threads: one at a time (the capture thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_geometry.h"
#include "sway_tree.h"

namespace zv::wlroots {

// The parts of `windows` the process `pid` shows on the output at `placement`, in its pixels,
// into `parts` (cleared first): each visible window and its title bar, in every output's tree
// (a floating one may reach into this output from the output whose tree holds it).
void excluded_parts(const std::vector<SwayWindow>& windows, std::int32_t pid,
                    const OutputPlacement& placement, std::vector<PixelRect>& parts);
std::vector<PixelRect> excluded_parts(const std::vector<SwayWindow>& windows, std::int32_t pid,
                                      const OutputPlacement& placement);

// The union of rectangles as rectangles that do not overlap, band by band from the top, each
// band's from the left; a band the same as the one above it widens that one's rectangles. The
// edges are sorted once (n log n); each band costs the rectangles crossing it. Its memory is
// kept from one call to the next.
class RectUnion {
public:
    const std::vector<PixelRect>& of(const std::vector<PixelRect>& rects);

private:
    std::vector<int> edges_;
    std::vector<PixelRect> byTop_;
    std::vector<PixelRect> active_;
    std::vector<std::pair<int, int>> spans_;
    std::vector<std::pair<int, int>> above_;  // the last band's spans
    std::vector<PixelRect> out_;
};

// The copied pixels under the black-out as the last copy had them, to tell whether something
// under it moved.
class UnderBlackout {
public:
    // The pixels of `rects` (copied picture, top-down) in `image` are those last taken.
    bool same(const XrgbImage& image, const std::vector<PixelRect>& rects) const;
    void take(const XrgbImage& image, const std::vector<PixelRect>& rects);

private:
    std::vector<PixelRect> rects_;
    std::vector<std::uint8_t> pixels_;
};

// What to paint, from the looks at the excluded parts. sway's tree runs ahead of the picture
// while a change waits for its clients (up to sway's transaction timeout, 200 ms by default),
// so a place a look no longer shows stays painted for LEAVING after that look. Until it goes,
// and once when it goes, copies must be whole, to show that place again. Lists are in
// RectUnion's order.
class BlackoutPlan {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto LEAVING = std::chrono::milliseconds(400);

    // `fresh`: the parts seen now, nullptr when nothing new was seen (the last look's places
    // then stand). Returns the rectangles to paint.
    const std::vector<PixelRect>& next(const std::vector<PixelRect>* fresh, Clock::time_point now);
    // A place is leaving or the last `next` let one go: the next copy must be whole, not wait
    // for damage.
    bool wants_whole_copy() const { return wantsWholeCopy_; }
    const std::vector<PixelRect>& current() const { return last_; }

private:
    std::vector<PixelRect> last_;
    std::vector<std::pair<PixelRect, Clock::time_point>> leaving_;  // with when they go
    std::vector<PixelRect> painted_;
    bool wantsWholeCopy_ = false;
};

class WindowBlackout {
public:
    using Clock = std::chrono::steady_clock;
    // However still everything looks, the tree is read again at least this often while copies
    // are sent, or READ_SHARE times as long as the last read took if that is longer (a tree of
    // a thousand windows costs sway tens of milliseconds): the bound on a window that moved
    // without changing the pixels it left.
    static constexpr auto LOOK_AT_LEAST_EVERY = std::chrono::seconds(1);
    static constexpr int READ_SHARE = 50;

    // `pid` nullopt: nothing is excluded. `swaySocket` empty: no window tree to look at.
    WindowBlackout(std::optional<std::int32_t> pid, std::string sway_socket);

    struct Painted {
        bool whole_next = false;  // the next copy must be whole
        bool hold = false;        // the places are not known: the copy must not be sent
    };

    bool active() const { return pid_.has_value(); }
    // Paints the excluded parts of `image`, the copied picture of the output at `placement`
    // (its upright pixels; nullopt: its place is not known) whose wl_output transform is
    // `transform`, copied just before `now`.
    Painted paint(const XrgbImage& image, std::int32_t transform,
                  const std::optional<OutputPlacement>& placement, Clock::time_point now);

private:
    bool stale(const XrgbImage& image, std::int32_t transform, const OutputPlacement& placement,
               Clock::time_point now);
    bool read_tree();

    std::optional<std::int32_t> pid_;
    std::string swaySocket_;
    std::optional<SwayIpc> ipc_;
    std::optional<SwayEvents> events_;
    std::vector<SwayWindow> windows_;
    bool known_ = false;                        // windows_ holds a tree read since the last event
    std::optional<OutputPlacement> placement_;  // of the last look
    std::int32_t transform_ = 0;
    Clock::time_point lookedAt_{};
    Clock::duration lookEvery_ = LOOK_AT_LEAST_EVERY;
    int copiedWidth_ = 0;
    int copiedHeight_ = 0;
    std::vector<PixelRect> parts_;
    std::vector<PixelRect> copied_;
    RectUnion union_;
    UnderBlackout under_;
    BlackoutPlan plan_;
};

}  // namespace zv::wlroots
