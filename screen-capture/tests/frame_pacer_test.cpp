// The pacing rule every capture source that knows of changes shares.
#include "frame_pacer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

TEST(FramePacerTest, IntervalOfAnyRateIsDefinedAndNeverZero) {
    struct Case {
        std::int64_t fps;
        Clock::duration interval;
    };
    const std::vector<Case> cases = {
        {INT32_MIN, 1s},
        {-1, 1s},
        {0, 1s},
        {1, 1s},
        {30, 33'333'333ns},
        {60, 16'666'666ns},
        {1'000'000'000, 1ns},
        {1'000'000'001, 1ns},
        {INT32_MAX, 1ns},
    };
    for (const auto& c : cases) EXPECT_EQ(FramePacer::interval_for(c.fps), c.interval) << c.fps;
}

TEST(FramePacerTest, LoneChangeIsTakenAtOnceFasterOnesWaitOneIntervalFromTheLastFrame) {
    const Clock::time_point t0{};
    FramePacer pacer(100ms);
    EXPECT_EQ(pacer.earliest(t0 + 5ms), t0 + 5ms) << "no frame yet";
    pacer.frame_taken(t0 + 5ms);
    struct Case {
        Clock::duration change_at;
        Clock::duration taken_at;
    };
    // Change times after the frame at 5 ms, each followed by its frame.
    const std::vector<Case> cases = {
        {20ms, 105ms},     // too soon: one interval after the last frame
        {150ms, 205ms},    // still within the interval of the frame at 105 ms
        {900ms, 900ms},    // after a quiet spell: at once
        {1000ms, 1000ms},  // exactly one interval later: at once
        {1001ms, 1100ms},
    };
    for (const auto& c : cases) {
        const Clock::time_point at = pacer.earliest(t0 + c.change_at);
        EXPECT_EQ(at, t0 + c.taken_at) << "change at " << c.change_at.count();
        EXPECT_EQ(pacer.due(t0 + c.change_at), c.change_at == c.taken_at);
        pacer.frame_taken(at);
    }
}

TEST(FramePacerTest, FramesLateInTheirSlotKeepTheSlotsAndAMissedSlotIsDropped) {
    const Clock::time_point t0{};
    FramePacer pacer(100ms);
    pacer.frame_taken(t0);
    struct Case {
        const char* name;
        Clock::duration changed_at;  // when the change was known
        Clock::duration taken_at;    // when the frame came
        Clock::duration next;       // the earliest next frame
    };
    const std::vector<Case> cases = {
        {"waited for its slot, taken 1 ms late", 50ms, 101ms, 200ms},
        {"again 1 ms late: the slots stay where they were", 150ms, 201ms, 300ms},
        {"3 ms late: the next comes 98.5 ms after it", 250ms, 303ms, 401'500us},
        {"on time again", 350ms, 401'500us, 500ms},
        {"a whole slot late: that slot is dropped", 450ms, 630ms, 728'500us},
        {"after a quiet spell: a new run of slots", 977ms, 977ms, 1077ms},
        {"taken 1 ms before its slot: counts for it", 1000ms, 1076ms, 1177ms},
    };
    for (const auto& c : cases) {
        pacer.frame_taken(t0 + c.taken_at, t0 + c.changed_at);
        EXPECT_EQ(pacer.earliest(t0 + c.taken_at), t0 + c.next) << c.name;
    }
}

TEST(FramePacerTest, ZeroIntervalIsTheClocksShortestStep) {
    FramePacer pacer(Clock::duration::zero());
    EXPECT_EQ(pacer.interval(), Clock::duration(1));
}

}  // namespace
}  // namespace zv
