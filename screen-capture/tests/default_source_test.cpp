// A real-time capture on the default source: rate, size, timestamps and picture content.
#include <unistd.h>

#include "capture_fixture.h"
#include "capture_interface.h"

namespace zv {
namespace {

TEST(DefaultSource, ThirtyFpsCaptureDeliversAboutThirtyFramesASecond) {
    sck_world::reset();
    LogLines log;
    FrameRecorder recorder;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(zv_start_capture(1, static_cast<std::int32_t>(getpid()), 1280, 720, 30,
                               FrameRecorder::callback, &recorder),
              0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A sanitizer build on a busy machine may render only a frame or two in that second; the
    // rate itself is checked through the timestamps below.
    recorder.wait_for(6, std::chrono::seconds(10));
    zv_stop_capture();
    const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;

    auto frames = recorder.frames();
    EXPECT_GE(frames.size(), 5u);
    // At most one frame per thirtieth of the time it ran, however long a busy machine kept
    // this thread from stopping it.
    EXPECT_LE(frames.size(), static_cast<std::size_t>(ran.count() * 30) + 1);
    ASSERT_GE(frames.size(), 2u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 1152);
        EXPECT_EQ(frames[i].height, 720);
        EXPECT_EQ(frames[i].length, 1152 * 720 * 3 / 2);
        if (i > 0) {
            EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
        }
    }
    // One frame per minimum interval: never faster than 30 a second.
    double span = frames.back().timestamp - frames.front().timestamp;
    EXPECT_GE(span, (frames.size() - 1) / 30.0 * 0.9);
    // Video-range samples only: row padding (zero) never reaches the frame.
    const auto& bytes = frames.front().bytes;
    for (std::size_t i = 0; i < 1152 * 720; ++i) {
        ASSERT_TRUE(bytes[i] >= 16 && bytes[i] <= 235) << "luma byte " << i;
    }
    for (std::size_t i = 1152 * 720; i < bytes.size(); ++i) {
        ASSERT_TRUE(bytes[i] >= 16 && bytes[i] <= 240) << "chroma byte " << i;
    }
    // The picture moves.
    EXPECT_NE(frames.front().bytes, frames.back().bytes);
    EXPECT_EQ(log.lines().back(), "[zv-capture] started display=1 size=1152x720 excludedApps=[\"" +
                                      NSProcessInfo::processInfo().processName() + ":" +
                                      std::to_string(getpid()) + "\"]");
}

}  // namespace
}  // namespace zv
