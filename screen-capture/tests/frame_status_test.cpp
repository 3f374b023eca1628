// Frame statuses and the stream as a Mac runs it: complete samples and the started one, each
// with a picture, become frames; a static screen sends idle samples after its first picture;
// blank, suspended and frozen streams deliver nothing; the system can stop a stream; waits end
// at their deadlines even when the platform never answers.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "capture_fixture.h"
#include "capture_interface.h"
#include "stop_record.h"

namespace zv {
namespace {

using Peer = ZVCaptureSessionTestPeer;

const CaptureLimits LIMITS{std::chrono::seconds(2), std::chrono::seconds(2)};

struct StatusCase {
    const char* name;
    std::optional<SCFrameStatus> status;
    bool image;
};

class FrameStatusTest : public CaptureTest {
protected:
    void TearDown() override {
        recorder.release();
        if (session) session->stop();
        CaptureTest::TearDown();
    }
    void start(const CaptureLimits& limits = LIMITS) {
        session = make_session(FrameRecorder::callback, &recorder, limits);
        ASSERT_EQ(session->start(1, 0, 640, 360, 60), nullptr);
        stream = sck_world::last_stream();
    }
    std::size_t sent(SCFrameStatus status) { return sck_world::sent(stream).byStatus[status]; }

    FrameRecorder recorder;
    std::shared_ptr<ZVCaptureSession> session;
    std::shared_ptr<SCStream> stream;
};

TEST_F(FrameStatusTest, CompleteAndStartedSamplesWithAPictureBecomeFrames) {
    start();
    const StatusCase cases[] = {
        {"idle", SCFrameStatusIdle, false},
        {"idle repeating the last picture", SCFrameStatusIdle, true},
        {"blank with a black picture", SCFrameStatusBlank, true},
        {"suspended", SCFrameStatusSuspended, false},
        {"started", SCFrameStatusStarted, false},
        {"started with a picture", SCFrameStatusStarted, true},
        {"stopped", SCFrameStatusStopped, false},
        {"no attachments", std::nullopt, true},
        {"complete", SCFrameStatusComplete, true},
    };
    std::size_t expected = 0;
    for (const StatusCase& c : cases) {
        sck_world::PixelBufferSpec layout;
        layout.width = 64;
        layout.height = 64;
        auto pixels = sck_world::make_pixel_buffer(layout);
        auto sample =
            sck_world::make_sample(c.image ? pixels : nullptr, CMTimeMake(1, 1), true, c.status);
        sck_world::feed(stream, sample, SCStreamOutputTypeScreen);
        sck_world::drain(stream);
        const bool frame =
            c.image && (c.status == SCFrameStatusComplete || c.status == SCFrameStatusStarted);
        if (frame) ++expected;
        EXPECT_EQ(recorder.count(), expected) << c.name;
        // A skipped sample's picture is not even looked at.
        if (!frame) {
            EXPECT_EQ(sck_world::lock_counts(pixels.get()).locks, 0u) << c.name;
        }
    }
    EXPECT_TRUE(log.lines().size() == 2u) << "skipped samples are silent";
}

TEST_F(FrameStatusTest, AStartedSampleWithoutAPictureLeavesTheFirstFrameToTheNext) {
    sck_world::set_rendering(true);
    sck_world::set_picture_changing(false);
    sck_world::set_started_sample(sck_world::StartedSample::withoutPicture);
    start();
    ASSERT_TRUE(eventually([&] { return sent(SCFrameStatusIdle) >= 3; }, 10s));
    EXPECT_EQ(sent(SCFrameStatusStarted), 1u);
    EXPECT_EQ(sent(SCFrameStatusComplete), 1u);
    // The host still sees the still screen, from the complete sample, once.
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(FrameStatusTest, StaticScreenDeliversItsFirstPictureThenIdleSamplesOnly) {
    sck_world::set_rendering(true);
    sck_world::set_picture_changing(false);
    start();
    ASSERT_TRUE(eventually([&] { return sent(SCFrameStatusIdle) >= 5; }, 10s));
    // The started sample carries the picture: the host sees the still screen at once.
    EXPECT_EQ(sent(SCFrameStatusStarted), 1u);
    EXPECT_EQ(sent(SCFrameStatusComplete), 0u);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.count(), 1u);

    // The picture moves again: complete frames follow.
    sck_world::set_picture_changing(true);
    ASSERT_TRUE(recorder.wait_for(4));
    auto frames = recorder.frames();
    EXPECT_NE(frames[0].bytes, frames[3].bytes);
    EXPECT_EQ(frames[3].width, 576);
    EXPECT_EQ(frames[3].height, 360);
}

TEST_F(FrameStatusTest, BlankSuspendedAndFrozenStreamsDeliverNothing) {
    struct FaultCase {
        const char* name;
        sck_world::Fault fault;
        SCFrameStatus sent_status;
    };
    const FaultCase cases[] = {
        {"blank", sck_world::Fault::blank, SCFrameStatusBlank},
        {"suspended", sck_world::Fault::suspended, SCFrameStatusSuspended},
        {"frozen", sck_world::Fault::frozen, SCFrameStatusComplete},
    };
    sck_world::set_rendering(true);
    for (const FaultCase& c : cases) {
        sck_world::set_fault(c.fault);
        FrameRecorder quiet;
        auto s = make_session(FrameRecorder::callback, &quiet, LIMITS);
        ASSERT_EQ(s->start(1, 0, 640, 360, 120), nullptr) << c.name;
        auto faulty = sck_world::last_stream();
        if (c.fault == sck_world::Fault::frozen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            auto counts = sck_world::sent(faulty);
            for (std::size_t n : counts.byStatus) EXPECT_EQ(n, 0u) << c.name;
        } else {
            ASSERT_TRUE(eventually(
                [&] { return sck_world::sent(faulty).byStatus[c.sent_status] >= 5; }, 10s))
                << c.name;
        }
        // The fault clears: the next complete picture is delivered.
        sck_world::set_fault(sck_world::Fault::none);
        ASSERT_TRUE(quiet.wait_for(1)) << c.name;
        s->stop();
        sck_world::drain(faulty);
        const std::size_t delivered = quiet.count();
        const auto counts = sck_world::sent(faulty);
        EXPECT_EQ(counts.byStatus[SCFrameStatusStarted], 1u) << c.name;
        EXPECT_GE(counts.byStatus[SCFrameStatusComplete] + 1, delivered) << c.name;
        for (const Frame& f : quiet.frames()) {
            const auto luma_end = f.bytes.begin() + f.width * f.height;
            EXPECT_FALSE(
                std::all_of(f.bytes.begin(), luma_end, [](std::uint8_t y) { return y == 16; }))
                << c.name << ": the black of a blank sample was delivered";
        }
    }
}

TEST_F(CaptureTest, SystemStopIsReportedFrom15AndBeforeOnlyGoesQuiet) {
    struct SystemStopCase {
        NSInteger major, minor;
        bool reported;  // -3821; before 15 Apple documents no code for it
    };
    const SystemStopCase cases[] = {{13, 6, false}, {14, 5, false}, {15, 0, true}};
    sck_world::set_rendering(true);
    std::atomic<int> notices{0};
    zv_set_stop_callback([](void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); }, &notices);
    for (const SystemStopCase& c : cases) {
        sck_world::set_os_version(c.major, c.minor, 0);
        sck_world::set_fault(sck_world::Fault::none);
        notices = 0;
        FrameRecorder recorder;
        ASSERT_EQ(capture_start(1, 0, 640, 360, 60, FrameRecorder::callback, &recorder, LIMITS), 0);
        ASSERT_TRUE(recorder.wait_for(1));
        const std::size_t lines = log.lines().size();
        sck_world::set_fault(sck_world::Fault::systemStop);
        if (c.reported) {
            ASSERT_TRUE(eventually([&] { return notices == 1; }, 10s)) << c.major;
            EXPECT_EQ(zv_last_stop_error_code(), -3821);
            EXPECT_EQ(sck_world::running_streams(), 0u);
            EXPECT_EQ(
                log.lines().back(),
                "[zv-capture] stream stopped: "
                "domain=com.apple.ScreenCaptureKit.SCStreamErrorDomain code=-3821 desc=Stream "
                "was stopped by the system userInfo={NSLocalizedDescription=Stream was "
                "stopped by the system} display=1 size=576x360 fps=60 excludePid=0");
        } else {
            // Watched for 300 ms (18 frame intervals): no notice and no stop line; the stream
            // only went quiet.
            EXPECT_TRUE(stays_for([&] { return notices == 0 && log.lines().size() == lines; },
                                  300ms))
                << c.major;
            EXPECT_EQ(sck_world::running_streams(), 1u);
        }
        EXPECT_TRUE(capture_active());
        capture_stop(LIMITS);
    }
    zv_set_stop_callback(nullptr, nullptr);
}

TEST_F(CaptureTest, StartAndStopWhoseCompletionsNeverArriveEndAtTheirLimits) {
    const CaptureLimits short_limits{std::chrono::milliseconds(100),
                                     std::chrono::milliseconds(100)};
    FrameRecorder recorder;

    sck_world::set_start_mode(sck_world::StartMode::hold);
    auto late = make_session(FrameRecorder::callback, &recorder, short_limits);
    auto before = std::chrono::steady_clock::now();
    CaptureErrorRef error = late->start(1, 0, 0, 0, 30);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->localizedDescription, "stream start timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    late->stop();
    sck_world::set_start_mode(sck_world::StartMode::complete);

    sck_world::set_stop_mode(sck_world::StopMode::hold);
    auto session = make_session(FrameRecorder::callback, &recorder, short_limits);
    ASSERT_EQ(session->start(1, 0, 0, 0, 30), nullptr);
    auto stream = sck_world::last_stream();
    sck_world::feed(stream, nv12_sample(64, 64), SCStreamOutputTypeScreen);
    sck_world::drain(stream);
    ASSERT_NE(Peer::frame_buffer(*session), nullptr);
    before = std::chrono::steady_clock::now();
    session->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, short_limits.stop);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(Peer::frame_buffer(*session), nullptr);
    // The late completion finds nobody waiting, harmlessly.
    EXPECT_EQ(sck_world::release_held_stops(), 1u);
    // A late start completion stops the stream it started: nobody else would.
    EXPECT_EQ(sck_world::release_held_starts(), 1u);
    EXPECT_TRUE(eventually([] { return sck_world::running_streams() == 0; }, 10s));
}

}  // namespace
}  // namespace zv
