#include "copy_pacer.h"

#include <algorithm>

namespace zv::wlroots {

CopyPacer::CopyPacer(int fps, Clock::time_point now)
    : interval_(FramePacer::interval_for(fps)),
      askEarly_(std::min<Clock::duration>(interval_ / 2, ASK_EARLY)),
      minGap_(interval_ - std::min<Clock::duration>(interval_ / 8, MIN_GAP_SLACK)),
      next_(now) {}

std::int64_t CopyPacer::slot_of(Clock::time_point shown) const {
    const auto since = shown + EARLY_TOLERANCE - *origin_;
    return since < Clock::duration::zero() ? -1 : since / interval_;
}

bool CopyPacer::may_send(Clock::time_point shown, Clock::time_point now) {
    if (!origin_ || (slot_of(shown) > lastSlot_ && shown - lastShown_ >= minGap_)) return true;
    next_ = now;
    return false;
}

void CopyPacer::sent(Clock::time_point shown) {
    if (!origin_) origin_ = shown;
    lastSlot_ = slot_of(shown);
    lastShown_ = shown;
    const Clock::time_point opens = *origin_ + (lastSlot_ + 1) * interval_;
    next_ = std::max(opens, shown + minGap_) - askEarly_;
}

void CopyPacer::unchanged(Clock::time_point now) {
    next_ = now + std::min<Clock::duration>(interval_, STILL_POLL);
}

void CopyPacer::failed(Clock::time_point now) {
    next_ = now + std::min<Clock::duration>(interval_, AFTER_FAILURE);
}

}  // namespace zv::wlroots
