#include "frame_pacer.h"

#include <algorithm>

namespace zv {

FramePacer::Clock::duration FramePacer::interval_for(std::int64_t fps) {
    const std::int64_t rate = std::max<std::int64_t>(fps, 1);
    const auto second = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1));
    return std::max(second / rate, Clock::duration(1));
}

FramePacer::FramePacer(Clock::duration interval)
    : interval_(std::max(interval, Clock::duration(1))) {}

FramePacer::Clock::time_point FramePacer::earliest(Clock::time_point now) const {
    if (!last_) return now;
    return std::max(now, *last_ + interval_);
}

}  // namespace zv
