// When the next copy is asked for, and which copies may be sent. Frames are paced by when the
// compositor showed them, in slots of one interval counted from the first frame: at most one
// frame a slot, and none sooner than MIN_GAP_SLACK under an interval after the last one. A
// compositor whose refreshes drift a little late (a busy headless sway) so keeps the rate,
// where pacing from each frame would lose a slot whenever one came late. A copy is asked for a
// little before the next slot opens, so the refresh that opens it is the one copied, and one
// shown too soon is taken again at the next refresh. A change after a quiet spell is copied as
// soon as it is shown. A copy that showed nothing new is followed by the next one about a
// refresh later. Nothing here reads a clock.
//
// Threads: one at a time (the capture thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "frame_pacer.h"

namespace zv::wlroots {

class CopyPacer {
public:
    using Clock = std::chrono::steady_clock;

    // How soon a copy that showed no change is followed by the next one (the compositor adds up
    // to one refresh): the delay of a change after a still spell, and the cost of watching.
    static constexpr auto STILL_POLL = std::chrono::milliseconds(16);
    // How long before a frame's turn its copy is asked for (at most half an interval), and how
    // much before its slot opens a frame may have been shown and still count in it.
    static constexpr auto ASK_EARLY = std::chrono::milliseconds(10);
    static constexpr auto EARLY_TOLERANCE = std::chrono::milliseconds(2);
    // How much less than an interval may lie between two frames (at most an eighth of it).
    static constexpr auto MIN_GAP_SLACK = std::chrono::milliseconds(4);
    // How soon a failed copy is tried again (at most one interval).
    static constexpr auto AFTER_FAILURE = std::chrono::milliseconds(50);

    // The first copy may be asked for at `now`.
    CopyPacer(int fps, Clock::time_point now);

    Clock::duration interval() const { return interval_; }
    // The earliest time to ask for the next copy.
    Clock::time_point next() const { return next_; }

    // A copy shown at `shown` came in at `now`: true when it may be sent; false when it came
    // too soon and the next refresh is to be copied instead.
    bool may_send(Clock::time_point shown, Clock::time_point now);
    // The copy shown at `shown` was sent.
    void sent(Clock::time_point shown);
    // The copy that came in at `now` showed nothing new.
    void unchanged(Clock::time_point now);
    // A copy failed at `now`.
    void failed(Clock::time_point now);

private:
    std::int64_t slot_of(Clock::time_point shown) const;

    Clock::duration interval_;
    Clock::duration askEarly_;
    Clock::duration minGap_;
    Clock::time_point next_;
    std::optional<Clock::time_point> origin_;  // the first frame's
    std::int64_t lastSlot_ = 0;
    Clock::time_point lastShown_{};
};

}  // namespace zv::wlroots
