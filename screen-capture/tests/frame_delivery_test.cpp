// Frame delivery on the model: packing, buffer reuse, skipped samples, pixel-buffer locking and
// the end of delivery once stop has begun.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "capture_fixture.h"

namespace zv {
namespace {

using Peer = ZVCaptureSessionTestPeer;

class FrameDeliveryTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        session = make_session(FrameRecorder::callback, &recorder);
        ASSERT_EQ(session->start(1, 0, 0, 0, 30), nullptr);
        stream = sck_world::last_stream();
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override {
        recorder.release();
        session->stop();
        CaptureTest::TearDown();
    }
    // Feeds one sample through the stream and waits until the frame queue handled it.
    void deliver(const std::shared_ptr<CMSampleBufferObject>& sample,
                 SCStreamOutputType type = SCStreamOutputTypeScreen) {
        sck_world::feed(stream, sample, type);
        sck_world::drain(stream);
    }

    FrameRecorder recorder;
    std::shared_ptr<ZVCaptureSession> session;
    std::shared_ptr<SCStream> stream;
};

// Checks that `frame` is the packed NV12 copy of `pixels`' top-left width x height.
void expect_packed_copy(const Frame& frame, CVPixelBufferRef pixels) {
    const auto w = static_cast<std::size_t>(frame.width);
    const auto h = static_cast<std::size_t>(frame.height);
    ASSERT_EQ(frame.bytes.size(), w * h * 3 / 2);
    const std::uint8_t* luma = sck_world::plane_bytes(pixels, 0);
    const std::uint8_t* chroma = sck_world::plane_bytes(pixels, 1);
    const std::size_t luma_stride = CVPixelBufferGetBytesPerRowOfPlane(pixels, 0);
    const std::size_t chroma_stride = CVPixelBufferGetBytesPerRowOfPlane(pixels, 1);
    for (std::size_t r = 0; r < h; ++r) {
        ASSERT_EQ(0, std::memcmp(frame.bytes.data() + r * w, luma + r * luma_stride, w))
            << "luma row " << r;
    }
    for (std::size_t r = 0; r < h / 2; ++r) {
        ASSERT_EQ(0, std::memcmp(frame.bytes.data() + w * h + r * w, chroma + r * chroma_stride, w))
            << "chroma row " << r;
    }
}

TEST_F(FrameDeliveryTest, OddSizeFromPaddedStridesIsPackedToEvenSize) {
    auto sample = nv12_sample(1921, 1081, 1984, CMTimeMake(12345, 1000));
    deliver(sample);
    auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 1920);
    EXPECT_EQ(frames[0].height, 1080);
    EXPECT_EQ(frames[0].length, 3110400);
    EXPECT_DOUBLE_EQ(frames[0].timestamp, 12.345);
    expect_packed_copy(frames[0], CMSampleBufferGetImageBuffer(sample.get()));
    EXPECT_EQ(std::count(frames[0].bytes.begin(), frames[0].bytes.end(), 0xAA), 0)
        << "padding leaked into the frame";
}

TEST_F(FrameDeliveryTest, DistinctLumaAndChromaStridesArePackedIndependently) {
    sck_world::PixelBufferSpec layout;
    layout.width = 64;
    layout.height = 6;
    layout.lumaBytesPerRow = 192;
    layout.chromaBytesPerRow = 80;
    auto sample = sck_world::make_sample(sck_world::make_pixel_buffer(layout), CMTimeMake(1, 1));
    deliver(sample);
    auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 1u);
    expect_packed_copy(frames[0], CMSampleBufferGetImageBuffer(sample.get()));
}

TEST_F(FrameDeliveryTest, BufferIsReusedForSmallerFramesAndGrowsForLargerOnes) {
    deliver(nv12_sample(640, 360));
    const std::uint8_t* first = Peer::frame_buffer(*session);
    EXPECT_EQ(Peer::frame_buffer_size(*session), 345600);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u);

    deliver(nv12_sample(320, 180));
    EXPECT_EQ(Peer::frame_buffer(*session), first);
    EXPECT_EQ(Peer::frame_buffer_size(*session), 345600);

    deliver(nv12_sample(1280, 720));
    EXPECT_EQ(Peer::frame_buffer_size(*session), 1382400);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Peer::frame_buffer(*session)) % 64, 0u);

    deliver(nv12_sample(640, 360));
    EXPECT_EQ(Peer::frame_buffer_size(*session), 1382400);

    auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].length, 345600);
    EXPECT_EQ(frames[1].length, 86400);
    EXPECT_EQ(frames[2].length, 1382400);
    EXPECT_EQ(frames[3].length, 345600);
    EXPECT_EQ(frames[1].data, first);
}

struct SkipCase {
    const char* name;
    SCStreamOutputType type = SCStreamOutputTypeScreen;
    bool valid = true;
    bool image = true;
    sck_world::PixelBufferSpec layout{};
};

TEST_F(FrameDeliveryTest, SkippedSamplesMakeNoCallbackAndLeaveLocksBalanced) {
    auto layout = [](std::size_t w, std::size_t h) {
        sck_world::PixelBufferSpec s;
        s.width = w;
        s.height = h;
        return s;
    };
    auto null_plane = [&](bool luma) {
        auto s = layout(64, 64);
        (luma ? s.nullLuma : s.nullChroma) = true;
        return s;
    };
    auto one_plane = layout(64, 64);
    one_plane.planeCount = 1;
    auto short_rows = layout(64, 8);
    short_rows.lumaBytesPerRow = 32;
    const SkipCase cases[] = {
        {"audio", SCStreamOutputTypeAudio, true, true, layout(64, 64)},
        {"microphone", SCStreamOutputTypeMicrophone, true, true, layout(64, 64)},
        {"invalid", SCStreamOutputTypeScreen, false, true, layout(64, 64)},
        {"no image", SCStreamOutputTypeScreen, true, false, layout(64, 64)},
        {"null luma", SCStreamOutputTypeScreen, true, true, null_plane(true)},
        {"null chroma", SCStreamOutputTypeScreen, true, true, null_plane(false)},
        {"one plane", SCStreamOutputTypeScreen, true, true, one_plane},
        {"1 wide", SCStreamOutputTypeScreen, true, true, layout(1, 1081)},
        {"1 high", SCStreamOutputTypeScreen, true, true, layout(1921, 1)},
        {"3x1", SCStreamOutputTypeScreen, true, true, layout(3, 1)},
        {"0x0", SCStreamOutputTypeScreen, true, true, layout(0, 0)},
        {"rows shorter than the width", SCStreamOutputTypeScreen, true, true, short_rows},
    };
    for (const SkipCase& c : cases) {
        auto pixels = sck_world::make_pixel_buffer(c.layout);
        auto sample = sck_world::make_sample(c.image ? pixels : nullptr, CMTimeMake(1, 1), c.valid);
        deliver(sample, c.type);
        EXPECT_EQ(recorder.count(), 0u) << c.name;
        auto counts = sck_world::lock_counts(pixels.get());
        EXPECT_EQ(counts.locks, counts.unlocks) << c.name;
        EXPECT_EQ(counts.mismatchedUnlocks, 0u) << c.name;
        EXPECT_EQ(counts.unlockedPlaneReads, 0u) << c.name;
    }
    // The smallest frame still goes through, and so does the next normal sample.
    deliver(nv12_sample(3, 3));
    deliver(nv12_sample(64, 64));
    auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].width, 2);
    EXPECT_EQ(frames[0].height, 2);
    EXPECT_EQ(frames[0].length, 6);
    EXPECT_EQ(frames[1].length, 64 * 64 * 3 / 2);
}

TEST_F(FrameDeliveryTest, PixelBufferIsLockedReadOnlyOnceAroundCopyAndCallback) {
    auto sample = nv12_sample(128, 72);
    deliver(sample);
    deliver(sample);
    auto counts = sck_world::lock_counts(CMSampleBufferGetImageBuffer(sample.get()));
    EXPECT_EQ(counts.locks, 2u);
    EXPECT_EQ(counts.readOnlyLocks, 2u);
    EXPECT_EQ(counts.unlocks, 2u);
    EXPECT_EQ(counts.mismatchedUnlocks, 0u);
    EXPECT_EQ(counts.unlockedPlaneReads, 0u);
}

TEST_F(FrameDeliveryTest, NoCallbackOnceStopBeganAlsoForQueuedSamples) {
    recorder.hold();
    sck_world::feed(stream, nv12_sample(64, 64), SCStreamOutputTypeScreen);
    ASSERT_TRUE(recorder.wait_for(1));
    for (int i = 0; i < 3; ++i)
        sck_world::feed(stream, nv12_sample(64, 64), SCStreamOutputTypeScreen);

    std::thread stopper([&] { session->stop(); });
    // stop has set `stopping` by the time it asks the stream to stop.
    ASSERT_TRUE(eventually(
        [] {
            auto events = sck_world::events();
            return std::find(events.begin(), events.end(), "stop 1") != events.end();
        },
        10s));
    recorder.release();
    stopper.join();
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_TRUE(Peer::stopping(*session));
    EXPECT_EQ(Peer::frame_buffer(*session), nullptr);
    EXPECT_EQ(Peer::frame_buffer_size(*session), 0);
}

TEST_F(FrameDeliveryTest, StopFreesTheBufferAndASecondStopFindsNothing) {
    deliver(nv12_sample(64, 64));
    ASSERT_NE(Peer::frame_buffer(*session), nullptr);
    session->stop();
    EXPECT_EQ(Peer::stream(*session), nullptr);
    EXPECT_EQ(Peer::frame_buffer(*session), nullptr);
    session->stop();
    auto events = sck_world::events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "stop 1"), 1);
    deliver(nv12_sample(64, 64));
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(CaptureTest, StopAfterAStartThatFailedBeforeAStreamOnlySetsStopping) {
    sck_world::fail_query(make_error("q", 3));
    FrameRecorder recorder;
    auto session = make_session(FrameRecorder::callback, &recorder);
    ASSERT_NE(session->start(1, 0, 0, 0, 30), nullptr);
    session->stop();
    EXPECT_TRUE(ZVCaptureSessionTestPeer::stopping(*session));
    EXPECT_EQ(ZVCaptureSessionTestPeer::frame_buffer(*session), nullptr);
    EXPECT_TRUE(sck_world::events().empty());
}

}  // namespace
}  // namespace zv
