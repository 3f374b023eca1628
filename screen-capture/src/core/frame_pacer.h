// When a capture source may take its next frame: a change that comes when the last frame is at
// least one interval old is taken at once; changes that come faster wait until one interval
// after the last frame, so frames never come faster than the rate. Nothing here waits or reads
// a clock: the caller passes the time in.
//
// Threads: one at a time (the source's capture thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zv {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // The interval of `fps` frames a second: below 1 counts as 1, and a rate too high for the
    // clock gives its shortest step, never zero.
    static Clock::duration interval_for(std::int64_t fps);

    explicit FramePacer(Clock::duration interval);

    // The earliest time a frame for a change known at `now` may be taken: `now` itself when no
    // frame was taken yet or the last is at least one interval old.
    Clock::time_point earliest(Clock::time_point now) const;
    bool due(Clock::time_point now) const { return earliest(now) <= now; }
    // A frame was taken at `at`.
    void frame_taken(Clock::time_point at) { last_ = at; }
    Clock::duration interval() const { return interval_; }

private:
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
};

}  // namespace zv
