// When the next copy is asked for. Frames are paced by when the compositor showed them, which
// falls on its refresh grid: a copy is asked for a little before the interval is up, so the
// refresh that ends it is the one copied, and one shown too soon after the last frame sent is
// taken again at the next refresh. A change after a frame at least an interval old is so
// copied as soon as it is shown; faster changes wait for their turn. A copy that showed nothing
// new is followed by the next one about a refresh later. Nothing here reads a clock.
//
// Threads: one at a time (the capture thread).
#pragma once

#include <chrono>

#include "frame_pacer.h"

namespace zv::wlroots {

class CopyPacer {
public:
    using Clock = std::chrono::steady_clock;

    // How soon a copy that showed no change is followed by the next one (the compositor adds up
    // to one refresh): the delay of a change after a still spell, and the cost of watching.
    static constexpr auto STILL_POLL = std::chrono::milliseconds(16);
    // How long before a frame's turn its copy is asked for (at most half an interval), and how
    // much sooner than a whole interval after the last one a frame may have been shown.
    static constexpr auto ASK_EARLY = std::chrono::milliseconds(10);
    static constexpr auto EARLY_TOLERANCE = std::chrono::milliseconds(2);
    // How soon a failed copy is tried again (at most one interval).
    static constexpr auto AFTER_FAILURE = std::chrono::milliseconds(50);

    // The first copy may be asked for at `now`.
    CopyPacer(int fps, Clock::time_point now);

    Clock::duration interval() const { return pacer_.interval(); }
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
    FramePacer pacer_;
    Clock::duration askEarly_;
    Clock::time_point next_;
};

}  // namespace zv::wlroots
