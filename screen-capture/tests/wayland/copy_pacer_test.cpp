#include <gtest/gtest.h>

#include "copy_pacer.h"

namespace zv::wlroots {
namespace {

using namespace std::chrono_literals;
using Clock = CopyPacer::Clock;

// The pacer at 30 fps (33.3 ms slots from the first frame) against a compositor refreshing
// about every 16.7 ms: each step is an event, when the copy was shown and came in, and the
// time of the next copy it leads to.
TEST(CopyPacer, FramesKeepToTheirSlotsWhenRefreshesDrift) {
    const Clock::time_point t0{};
    const auto interval = FramePacer::interval_for(30);
    enum class Event { Sent, TooSoon, Unchanged, Failed };
    struct Step {
        Event event;
        Clock::duration shown;
        Clock::duration now;
        Clock::duration next;
    };
    const Step steps[] = {
        // The first frame goes out at once; the next copy is asked for 10 ms before its slot.
        {Event::Sent, 0ms, 1ms, interval - 10ms},
        // Shown at 16.7 ms, in the first slot still: the next refresh is copied.
        {Event::TooSoon, 16700us, 17ms, 17ms},
        // Shown 1 ms before the second slot: within the tolerance of the refresh grid.
        {Event::Sent, interval - 1ms, interval, 2 * interval - 10ms},
        // A late refresh, 3.3 ms into its slot; the next slot still opens on the grid.
        {Event::Sent, 70ms, 71ms, 3 * interval - 10ms},
        // 30.5 ms after the late one, in the next slot: sent (pacing from the last frame would
        // have lost this slot).
        {Event::Sent, 100500us, 101ms, 4 * interval - 10ms},
        // 2.3 ms short of the next slot: too soon.
        {Event::TooSoon, 131ms, 132ms, 132ms},
        {Event::Sent, 133ms, 134ms, 5 * interval - 10ms},
        // A still screen: the next look is a refresh later.
        {Event::Unchanged, 170ms, 171ms, 171ms + CopyPacer::STILL_POLL},
        // A change after a still spell goes out at once, in its slot.
        {Event::Sent, 400ms, 401ms, 13 * interval - 10ms},
        // A failed copy is tried again after at most an interval.
        {Event::Failed, 0ms, 430ms, 430ms + interval},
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

TEST(CopyPacer, NoTwoFramesCloserThanAnIntervalLessTheSlack) {
    // The last frame came late in its slot: the next slot opens sooner than an interval after
    // it, and a frame there waits until the gap is whole but for the slack.
    const Clock::time_point t0{};
    const auto interval = FramePacer::interval_for(30);
    const auto gap = interval - CopyPacer::MIN_GAP_SLACK;
    CopyPacer pacer(30, t0);
    ASSERT_TRUE(pacer.may_send(t0, t0));
    pacer.sent(t0);
    ASSERT_TRUE(pacer.may_send(t0 + 60ms, t0 + 60ms));
    pacer.sent(t0 + 60ms);
    EXPECT_EQ(pacer.next(), t0 + 60ms + gap - 10ms);
    EXPECT_FALSE(pacer.may_send(t0 + 70ms, t0 + 70ms));
    EXPECT_TRUE(pacer.may_send(t0 + 60ms + gap, t0 + 90ms));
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
