// When a capture source may take its next frame: a change that comes when the last frame is at
// least one interval old is taken at once, and starts a run of slots one interval apart;
// changes that come faster wait for the next slot of that run, so frames never come faster than
// the rate, and a frame taken late in its slot (the capture thread woke late) moves no later
// slot: late frames do not add up to lost ones. Two frames are never closer than an interval
// less 1.5 ms (a quarter of it at high rates). A slot that passes with no frame is dropped, not
// made up. Nothing here waits or reads a clock: the caller passes the time in.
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
    // A frame was taken at `at` for a change known since `changedAt`: one that waited for its
    // slot keeps the run of slots, one that came after a quiet spell starts a new run at `at`.
    void frame_taken(Clock::time_point at, Clock::time_point changed_at);
    // The same for a change known only at `at`.
    void frame_taken(Clock::time_point at) { frame_taken(at, at); }
    Clock::duration interval() const { return interval_; }

private:
    Clock::duration interval_;
    std::optional<Clock::time_point> next_;  // the next slot; none before the first frame
    Clock::time_point origin_{};             // where the run of slots began
    Clock::time_point last_{};               // the last frame
};

}  // namespace zv
