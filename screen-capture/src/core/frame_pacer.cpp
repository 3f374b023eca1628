#include "frame_pacer.h"

#include <algorithm>

namespace zv {
namespace {

constexpr std::chrono::microseconds SLACK{1500};

}  // namespace

FramePacer::Clock::duration FramePacer::interval_for(std::int64_t fps) {
    const std::int64_t rate = std::max<std::int64_t>(fps, 1);
    const auto second = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1));
    return std::max(second / rate, Clock::duration(1));
}

FramePacer::FramePacer(Clock::duration interval)
    : interval_(std::max(interval, Clock::duration(1))) {}

FramePacer::Clock::time_point FramePacer::earliest(Clock::time_point now) const {
    if (!next_) return now;
    // A frame late in its slot may be followed by one early in the next, but never much closer
    // than an interval: the slack is what a wake-up's lateness may vary by.
    const Clock::duration slack = std::min<Clock::duration>(interval_ / 4, SLACK);
    return std::max({now, *next_, last_ + interval_ - slack});
}

void FramePacer::frame_taken(Clock::time_point at, Clock::time_point changed_at) {
    const Clock::time_point before = last_;
    last_ = at;
    if (!next_ || changed_at > *next_ || at < origin_ || at < before) {
        origin_ = at;
        next_ = at + interval_;
        return;
    }
    // The slot after the one this frame falls in, however late in it the frame came; a frame
    // taken a little before its slot (a source that allows for that) counts for that slot.
    const auto slots = (at - origin_) / interval_;
    next_ = std::max(origin_ + (slots + 1) * interval_, *next_ + interval_);
}

}  // namespace zv
