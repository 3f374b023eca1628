// The library over ScreenCaptureKit as a Mac runs it: the first picture of a still screen, the
// display's pixels rather than its points, BT.601 colours, and a lone change passed on at once.
#include <optional>

#include "capture_fixture.h"

namespace zv {
namespace {

using namespace std::chrono;
using Peer = ZVCaptureSessionTestPeer;

class ScreenCaptureKitSourceTest : public CaptureTest {
protected:
    void TearDown() override {
        if (session) session->stop();
        CaptureTest::TearDown();
    }
    CaptureErrorRef start(std::int32_t maxWidth, std::int32_t maxHeight, std::int32_t fps = 30) {
        session = make_session(FrameRecorder::callback, &recorder);
        return session->start(1, 0, maxWidth, maxHeight, fps);
    }

    FrameRecorder recorder;
    std::shared_ptr<ZVCaptureSession> session;
};

TEST_F(ScreenCaptureKitSourceTest, FirstFrameOfAStillScreenArrives) {
    sck_world::set_rendering(true);
    sck_world::set_picture_changing(false);
    ASSERT_EQ(start(1280, 720), nullptr);
    ASSERT_TRUE(recorder.wait_for(1));
    const Frame first = recorder.frames().front();
    EXPECT_EQ(first.width, 1152);
    EXPECT_EQ(first.height, 720);
    // Nothing changes afterwards: idle samples only, and no further frame.
    auto stream = sck_world::last_stream();
    ASSERT_TRUE(
        eventually([&] { return sck_world::sent(stream).byStatus[SCFrameStatusIdle] >= 2; }, 10s));
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(ScreenCaptureKitSourceTest, FramesAreSizedFromTheDisplaysPixels) {
    // The default display: 1440 x 900 points on 2880 x 1800 pixels.
    struct SizeCase {
        std::int32_t maxWidth, maxHeight;
        std::int64_t width, height;
    };
    const SizeCase cases[] = {
        {0, 0, 2880, 1800},        // no bound: every pixel
        {3840, 2160, 2880, 1800},  // never enlarged
        {1920, 1080, 1728, 1080}, {1280, 720, 1152, 720}, {320, 180, 288, 180},
    };
    for (const SizeCase& c : cases) {
        const std::size_t modes = sck_world::display_modes_outstanding();
        ASSERT_EQ(start(c.maxWidth, c.maxHeight), nullptr);
        const CaptureFields fields = Peer::fields(*session);
        EXPECT_EQ(fields.captureWidth, c.width) << c.maxWidth;
        EXPECT_EQ(fields.captureHeight, c.height) << c.maxWidth;
        const SCStreamConfiguration& configuration = sck_world::last_stream()->configuration();
        EXPECT_EQ(configuration.width(), static_cast<std::size_t>(c.width));
        EXPECT_EQ(configuration.height(), static_cast<std::size_t>(c.height));
        EXPECT_EQ(log.lines().back(),
                  "[zv-capture] started display=1 size=" + std::to_string(c.width) + "x" +
                      std::to_string(c.height) + " excludedApps=[]");
        EXPECT_EQ(sck_world::display_modes_outstanding(), modes) << "each mode released";
        session->stop();
    }
}

TEST_F(ScreenCaptureKitSourceTest, ADisplayWithoutAModeKeepsItsPoints) {
    sck_world::set_display_mode(1, std::nullopt);
    ASSERT_EQ(start(0, 0), nullptr);
    EXPECT_EQ(Peer::fields(*session).captureWidth, 1440);
    EXPECT_EQ(Peer::fields(*session).captureHeight, 900);
}

TEST_F(ScreenCaptureKitSourceTest, FramesCarryBT601VideoRangeColours) {
    sck_world::set_rendering(true);
    ASSERT_EQ(start(640, 360), nullptr);
    ASSERT_TRUE(recorder.wait_for(1));
    const Frame frame = recorder.frames().front();
    // Pure red, top left. The X11 source converts the same red to 82, 90, 240: within one step.
    const std::uint8_t* chroma = frame.bytes.data() + frame.width * frame.height;
    EXPECT_NEAR(frame.bytes[0], 82, 1);
    EXPECT_NEAR(chroma[0], 90, 1);
    EXPECT_NEAR(chroma[1], 240, 1);
}

TEST_F(ScreenCaptureKitSourceTest, ALoneChangeReachesTheHostAtOnce) {
    // 4 frames a second: a change held to the next slot would wait up to 250 ms.
    const auto interval = milliseconds(250);
    sck_world::set_rendering(true);
    sck_world::set_picture_changing(false);
    ASSERT_EQ(start(640, 360, 4), nullptr);
    ASSERT_TRUE(recorder.wait_for(1));
    auto stream = sck_world::last_stream();
    // Right after an idle slot: the last frame is at least one interval old.
    ASSERT_TRUE(
        eventually([&] { return sck_world::sent(stream).byStatus[SCFrameStatusIdle] >= 1; }, 10s));
    const auto changed_at = steady_clock::now();
    sck_world::change_picture();
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_LT(steady_clock::now() - changed_at, interval / 2);
    const auto frames = recorder.frames();
    EXPECT_NE(frames[0].bytes, frames[1].bytes);
}

// Records each sample; the first one holds the sample queue until the test lets it go.
class HeldQueueClient final : public CaptureStreamClient {
public:
    void stream_sample(CaptureSample&) override {
        std::unique_lock lock(mutex);
        ++samples;
        changed.notify_all();
        if (samples == 1) changed.wait(lock, [&] { return released; });
    }
    void stream_stopped(const CaptureError&) override {}

    template <class Done>
    bool wait(std::chrono::milliseconds timeout, Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int samples = 0;
    bool released = false;
    std::optional<int> samples_at_stop;  // set by the stop's completion
};

TEST_F(ScreenCaptureKitSourceTest, StopCompletesOnlyAfterTheSamplesAlreadyQueued) {
    auto source = make_screencapturekit_source();
    auto query = std::make_shared<std::optional<std::shared_ptr<const CaptureContent>>>();
    std::mutex query_mutex;
    std::condition_variable query_done;
    source->query_content([&](std::shared_ptr<const CaptureContent> content, CaptureErrorRef) {
        std::lock_guard lock(query_mutex);
        *query = std::move(content);
        query_done.notify_all();
    });
    {
        std::unique_lock lock(query_mutex);
        ASSERT_TRUE(query_done.wait_for(lock, seconds(5), [&] { return query->has_value(); }));
    }
    ASSERT_NE(**query, nullptr);
    auto client = std::make_shared<HeldQueueClient>();
    CaptureConfiguration configuration;
    configuration.width = 64;
    configuration.height = 64;
    configuration.minimum_frame_interval_timescale = 30;
    configuration.queue_depth = 5;
    CaptureErrorRef error;
    auto stream = source->make_stream(***query, CaptureFilter{}, configuration, client, error);
    ASSERT_NE(stream, nullptr);
    std::mutex start_mutex;
    std::condition_variable start_done;
    bool started = false;
    stream->start([&](CaptureErrorRef) {
        std::lock_guard lock(start_mutex);
        started = true;
        start_done.notify_all();
    });
    {
        std::unique_lock lock(start_mutex);
        ASSERT_TRUE(start_done.wait_for(lock, seconds(5), [&] { return started; }));
    }

    auto platform = sck_world::last_stream();
    for (int i = 0; i < 3; ++i) {
        sck_world::feed(platform, nv12_sample(64, 64), SCStreamOutputTypeScreen);
    }
    ASSERT_TRUE(client->wait(seconds(5), [&] { return client->samples == 1; }));
    stream->stop([client](CaptureErrorRef) {
        std::lock_guard lock(client->mutex);
        client->samples_at_stop = client->samples;
        client->changed.notify_all();
    });
    // A completion that does not wait for the queue comes while the first sample still holds
    // it, with two samples behind it still to be handed over.
    (void)client->wait(milliseconds(100), [&] { return client->samples_at_stop.has_value(); });
    {
        std::lock_guard lock(client->mutex);
        client->released = true;
        client->changed.notify_all();
    }
    ASSERT_TRUE(client->wait(seconds(5), [&] { return client->samples_at_stop.has_value(); }));
    sck_world::drain(platform);
    std::lock_guard lock(client->mutex);
    EXPECT_EQ(client->samples_at_stop, 3);
    EXPECT_EQ(client->samples, 3);
}

}  // namespace
}  // namespace zv
