#include <gtest/gtest.h>

#include "copy_pacer.h"

namespace zv::wlroots {
namespace {

using namespace std::chrono_literals;
using Clock = CopyPacer::Clock;

// The pacer at 30 fps (33.3 ms) against a compositor refreshing every 16.7 ms: each step is an
// event at an offset from the start, and the time of the next copy it leads to.
TEST(CopyPacer, CopiesAreAskedForJustBeforeEachFramesTurn) {
    const Clock::time_point t0{};
    const auto interval = FramePacer::interval_for(30);
    enum class Event { Sent, TooSoon, Unchanged, Failed };
    struct Step {
        Event event;
        Clock::duration shown;  // when the copy was shown
        Clock::duration now;    // when it came in
        Clock::duration next;   // the next copy's time
    };
    const Step steps[] = {
        // The first frame goes out at once; the next copy is asked for 10 ms before its turn.
        {Event::Sent, 0ms, 1ms, interval - 10ms},
        // Shown at 16.7 ms: too soon after the first (33.3 ms); the next refresh is copied.
        {Event::TooSoon, 16700us, 17ms, 17ms},
        // Shown 1 ms before the turn: within the tolerance of the refresh grid, sent.
        {Event::Sent, interval - 1ms, interval, 2 * interval - 1ms - 10ms},
        // A still screen: the next look is a refresh later.
        {Event::Unchanged, 70ms, 71ms, 71ms + CopyPacer::STILL_POLL},
        // A change after a still spell goes out at once.
        {Event::Sent, 200ms, 201ms, 200ms + interval - 10ms},
        // A failed copy is tried again after at most an interval.
        {Event::Failed, 0ms, 230ms, 230ms + interval},
    };
    CopyPacer pacer(30, t0);
    EXPECT_EQ(pacer.next(), t0);
    int i = 0;
    for (const Step& s : steps) {
        switch (s.event) {
            case Event::Sent:
                ASSERT_TRUE(pacer.may_send(t0 + s.shown, t0 + s.now)) << "step " << i;
                pacer.sent(t0 + s.shown);
                break;
            case Event::TooSoon:
                ASSERT_FALSE(pacer.may_send(t0 + s.shown, t0 + s.now)) << "step " << i;
                break;
            case Event::Unchanged:
                ASSERT_TRUE(pacer.may_send(t0 + s.shown, t0 + s.now)) << "step " << i;
                pacer.unchanged(t0 + s.now);
                break;
            case Event::Failed:
                pacer.failed(t0 + s.now);
                break;
        }
        EXPECT_EQ(pacer.next(), t0 + s.next) << "step " << i;
        ++i;
    }
}

TEST(CopyPacer, FastRatesAskNoEarlierThanHalfAnInterval) {
    // At 120 fps (8.3 ms) asking 10 ms early would ask before the last frame was shown.
    const Clock::time_point t0{};
    CopyPacer pacer(120, t0);
    ASSERT_TRUE(pacer.may_send(t0, t0));
    pacer.sent(t0);
    EXPECT_EQ(pacer.next(), t0 + pacer.interval() - pacer.interval() / 2);
    pacer.failed(t0);
    EXPECT_EQ(pacer.next(), t0 + pacer.interval());
    CopyPacer slow(5, t0);
    slow.failed(t0);
    EXPECT_EQ(slow.next(), t0 + CopyPacer::AFTER_FAILURE);
}

}  // namespace
}  // namespace zv::wlroots
