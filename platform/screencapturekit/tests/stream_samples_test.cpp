// What a rendering stream sends: the started sample with the picture first, then one complete
// sample per change, never more often than the minimum frame interval, and a change after a
// quiet interval at once.
#include "stream_fixture.h"

namespace zv::sck {
namespace {

using namespace std::chrono;

bool has_picture(const SeenSample& s) {
    return s.firstRow.has_value();
}

TEST_F(StreamTest, StillScreenSendsStartedWithItsPictureThenIdleSamples) {
    sck_world::set_picture_changing(false);
    run(60);
    ASSERT_TRUE(
        output->wait([](const auto& seen) { return count_of(seen, SCFrameStatusIdle) >= 3; }));
    const auto seen = output->samples();
    EXPECT_EQ(seen.front().status, SCFrameStatusStarted);
    EXPECT_TRUE(has_picture(seen.front()));
    EXPECT_EQ(count_of(seen, SCFrameStatusStarted), 1u);
    EXPECT_EQ(count_of(seen, SCFrameStatusComplete), 0u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_FALSE(has_picture(seen[i])) << i;
}

TEST_F(StreamTest, ALoneChangeAfterAQuietIntervalIsSentAtOnce) {
    // 250 ms interval: a change waiting for the next slot would wait a quarter of a second.
    const auto interval = milliseconds(250);
    sck_world::set_picture_changing(false);
    run(4);
    // Right after an idle slot: the last picture is at least one interval old.
    ASSERT_TRUE(
        output->wait([](const auto& seen) { return count_of(seen, SCFrameStatusIdle) >= 1; }));
    const auto changedAt = steady_clock::now();
    sck_world::change_picture();
    ASSERT_TRUE(
        output->wait([](const auto& seen) { return count_of(seen, SCFrameStatusComplete) >= 1; }));
    const auto seen = output->samples();
    const SeenSample* complete = nullptr;
    for (const auto& s : seen) {
        if (s.status == SCFrameStatusComplete) complete = &s;
    }
    ASSERT_NE(complete, nullptr);
    EXPECT_LT(complete->at - changedAt, interval / 2);
    ASSERT_TRUE(has_picture(*complete));
    EXPECT_NE(*complete->firstRow, *seen.front().firstRow) << "the change is in the picture";
}

TEST_F(StreamTest, ChangesFasterThanTheIntervalWaitForIt) {
    const double interval = 0.1;
    sck_world::set_picture_changing(false);
    run(10);
    // Changes right after each picture: every one is due before the interval has passed.
    for (std::size_t pictures = 1; pictures < 4; ++pictures) {
        ASSERT_TRUE(output->wait([&](const auto& seen) {
            return count_of(seen, SCFrameStatusStarted) + count_of(seen, SCFrameStatusComplete) >=
                   pictures;
        }));
        sck_world::change_picture();
    }
    ASSERT_TRUE(
        output->wait([](const auto& seen) { return count_of(seen, SCFrameStatusComplete) >= 3; }));
    std::vector<double> times;
    for (const auto& s : output->samples()) {
        if (has_picture(s)) times.push_back(s.pts);
    }
    ASSERT_GE(times.size(), 4u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], interval - 0.001) << i;
    }
}

TEST_F(StreamTest, MovingPictureIsSentAtMostOncePerIntervalAndPerRefresh) {
    // fps, and the shortest spacing of pictures it allows (a display refreshes 60 times a second)
    const std::pair<std::int32_t, double> cases[] = {{20, 1.0 / 20}, {120, 1.0 / 60}};
    for (auto [fps, spacing] : cases) {
        output = std::make_shared<RecordingOutput>();
        run(fps, 8);
        ASSERT_TRUE(output->wait(
            [](const auto& seen) { return count_of(seen, SCFrameStatusComplete) >= 8; }));
        stop();
        const auto seen = output->samples();
        EXPECT_EQ(seen.front().status, SCFrameStatusStarted) << fps;
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].status, SCFrameStatusComplete) << fps << " sample " << i;
            EXPECT_GE(seen[i].pts - seen[i - 1].pts, spacing - 0.001) << fps << " sample " << i;
        }
    }
}

}  // namespace
}  // namespace zv::sck
