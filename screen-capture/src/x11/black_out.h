// The excluded windows' visible parts, painted black on every frame. The grab keeps its picture
// from frame to frame, so what was painted black stays black in it: when the parts change, what
// was black is fetched again and the new parts count as changed.
//
// Threads: the capture thread only.
#pragma once

#include <vector>

#include "damage_tracker.h"
#include "pixels.h"

namespace zv::x11 {

class BlackOut {
public:
    // Whether the window stack changed since the parts were computed.
    bool stale() const { return stale_; }
    void set_stale(bool stale) { stale_ = stale; }

    // The parts of the excluded windows in `stack` (root coordinates) that show.
    // `keepPrevious`: a window that moved while the picture was taken may show at either
    // place, so the parts so far stay too, and the next frame looks again (stale).
    void update(const std::vector<StackedWindow>& stack, bool keep_previous);
    // Whether the parts differ from what the kept picture has painted black.
    bool differs_from_painted() const { return parts_ != painted_; }

    // Before the grab: the parts that stopped being black are fetched again, the new ones
    // touched; the parts that stayed cost nothing.
    void before_grab(DamageTracker& damage);
    // After the grab (parts updated while it ran, the old ones kept): the new ones touched.
    void after_grab(DamageTracker& damage);
    // Paints the parts into the picture of `picture` (root coordinates): all of them, or, for a
    // picture kept from the last frame but for the root parts `fetched` this time, only what is
    // not black in it yet.
    void paint(const ArgbImage& image, const PixelRect& picture,
               const std::vector<PixelRect>* fetched = nullptr);

    const std::vector<PixelRect>& parts() const { return parts_; }

private:
    bool stale_ = true;
    std::vector<PixelRect> parts_;    // root coordinates
    std::vector<PixelRect> painted_;  // what the kept picture has painted black
    std::vector<PixelRect> local_;    // parts_ in picture coordinates, kept for its memory
    std::vector<PixelRect> fresh_;    // the next parts, kept for its memory
    std::vector<PixelRect> came_;     // parts this frame added (not black in the kept picture)
    RegionScratch scratch_;
};

}  // namespace zv::x11
