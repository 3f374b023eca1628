#include "copy_pacer.h"

#include <algorithm>

namespace zv::wlroots {

CopyPacer::CopyPacer(int fps, Clock::time_point now)
    : pacer_(FramePacer::interval_for(fps)),
      askEarly_(std::min<Clock::duration>(pacer_.interval() / 2, ASK_EARLY)),
      next_(now) {}

bool CopyPacer::may_send(Clock::time_point shown, Clock::time_point now) {
    if (pacer_.due(shown + EARLY_TOLERANCE)) return true;
    next_ = now;
    return false;
}

void CopyPacer::sent(Clock::time_point shown) {
    pacer_.frame_taken(shown);
    next_ = pacer_.earliest(shown) - askEarly_;
}

void CopyPacer::unchanged(Clock::time_point now) {
    next_ = now + std::min<Clock::duration>(pacer_.interval(), STILL_POLL);
}

void CopyPacer::failed(Clock::time_point now) {
    next_ = now + std::min<Clock::duration>(pacer_.interval(), AFTER_FAILURE);
}

}  // namespace zv::wlroots
