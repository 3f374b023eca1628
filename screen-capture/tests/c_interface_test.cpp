// The C layer on the model, with short time limits: result codes, the session slot, the
// background stops, and the stop record across captures.
#include <gmock/gmock.h>

#include <algorithm>

#include "capture_fixture.h"
#include "capture_interface.h"

namespace zv {
namespace {

using ::testing::ElementsAre;

// Generous where a start must succeed (sanitizer builds on a busy machine are slow), short
// where the test waits for the start limit to pass.
const CaptureLimits LIMITS{std::chrono::seconds(2), std::chrono::seconds(2)};
const CaptureLimits TIMEOUT{std::chrono::milliseconds(100), std::chrono::seconds(2)};

class CInterfaceTest : public CaptureTest {
protected:
    void TearDown() override {
        zv_set_stop_callback(nullptr, nullptr);
        capture_stop(LIMITS);
        // A start released this late stops its own stream from a platform thread: that stop
        // belongs to this test, not to the world of the next one.
        sck_world::release_held_starts();
        EXPECT_TRUE(eventually([] { return sck_world::running_streams() == 0; }, 10s));
        CaptureTest::TearDown();
    }
    std::int32_t start(FrameRecorder& recorder, const CaptureLimits& limits = LIMITS) {
        return capture_start(1, 0, 1280, 720, 30, FrameRecorder::callback, &recorder, limits);
    }
    static long count_of(const std::string& event) {
        auto events = sck_world::events();
        return std::count(events.begin(), events.end(), event);
    }

    FrameRecorder first, second;
};

TEST_F(CInterfaceTest, NullCallbackIsRefusedAndLeavesARunningCaptureRunning) {
    EXPECT_EQ(capture_start(1, 0, 0, 0, 30, nullptr, nullptr, LIMITS), -2);
    EXPECT_FALSE(capture_active());
    EXPECT_TRUE(sck_world::events().empty());

    ASSERT_EQ(start(first), 0);
    EXPECT_EQ(zv_start_capture(1, 0, 0, 0, 30, nullptr, nullptr), -2);
    EXPECT_TRUE(capture_active());
    EXPECT_EQ(sck_world::running_streams(), 1u);
    EXPECT_EQ(count_of("stop 1"), 0);
}

TEST_F(CInterfaceTest, StopWithoutSessionReturnsAndTwiceStopsOnce) {
    capture_stop(LIMITS);
    EXPECT_TRUE(sck_world::events().empty());
    ASSERT_EQ(start(first), 0);
    capture_stop(LIMITS);
    capture_stop(LIMITS);
    EXPECT_THAT(sck_world::events(), ElementsAre("start 1", "stop 1"));
    EXPECT_FALSE(capture_active());
    EXPECT_EQ(sck_world::running_streams(), 0u);
}

TEST_F(CInterfaceTest, StartWhileRunningStopsTheOldSessionFirst) {
    ASSERT_EQ(start(first), 0);
    ASSERT_EQ(start(second), 0);
    EXPECT_THAT(sck_world::events(), ElementsAre("start 1", "stop 1", "start 2"));
    EXPECT_EQ(sck_world::running_streams(), 1u);
    // Frames now reach only the new callback.
    auto stream = sck_world::last_stream();
    sck_world::feed(stream, nv12_sample(64, 64), SCStreamOutputTypeScreen);
    sck_world::drain(stream);
    EXPECT_EQ(first.count(), 0u);
    EXPECT_EQ(second.count(), 1u);
}

TEST_F(CInterfaceTest, StartThatNeverCompletesTimesOutAndLeavesTheLibraryIdle) {
    sck_world::set_start_mode(sck_world::StartMode::hold);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(start(first, TIMEOUT), -3);
    EXPECT_GE(std::chrono::steady_clock::now() - before, TIMEOUT.start);
    EXPECT_FALSE(capture_active());
    EXPECT_TRUE(log.contains("[zv-capture] start timed out"));
    // The background stop ran against the stream that was still starting.
    ASSERT_TRUE(eventually([] { return count_of("stop 1") == 1; }, 10s));
}

TEST_F(CInterfaceTest, StartCompletingAfterTimeoutStopsTheStreamItStarted) {
    sck_world::set_start_mode(sck_world::StartMode::hold);
    ASSERT_EQ(start(first, TIMEOUT), -3);
    ASSERT_TRUE(eventually([] { return count_of("stop 1") == 1; }, 10s));
    ASSERT_EQ(sck_world::release_held_starts(), 1u);
    // The late start finds its session stopping and stops its own stream.
    EXPECT_TRUE(eventually([] { return count_of("stop 1") == 2; }, 10s));
    EXPECT_TRUE(eventually([] { return sck_world::running_streams() == 0; }, 10s));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("[zv-capture] started"), std::string::npos);
    EXPECT_EQ(first.count(), 0u);
}

TEST_F(CInterfaceTest, FailedStartGivesMinusOneWithTheErrorLineAndStopsInBackground) {
    sck_world::fail_start(make_error(SCStreamErrorDomain, SCStreamErrorFailedToStart,
                                     {{NSLocalizedDescriptionKey, "Failed to start"}}));
    EXPECT_EQ(start(first), -1);
    EXPECT_FALSE(capture_active());
    EXPECT_EQ(
        log.lines().back(),
        "[zv-capture] start failed: Error Domain=com.apple.ScreenCaptureKit.SCStreamErrorDomain "
        "Code=-3802 \"Failed to start\" UserInfo={NSLocalizedDescription=Failed to start}");
    EXPECT_TRUE(eventually([] { return count_of("stop 1") == 1; }, 10s));
}

TEST_F(CInterfaceTest, DisplayNotFoundReachesTheHostAsMinusOne) {
    sck_world::set_content({}, {}, {});
    EXPECT_EQ(start(first), -1);
    EXPECT_EQ(log.lines().back(),
              "[zv-capture] start failed: Error Domain=zv.capture Code=1 \"display not found\" "
              "UserInfo={NSLocalizedDescription=display not found}");
}

TEST_F(CInterfaceTest, LastStopSurvivesOwnStopsAndLaterStarts) {
    EXPECT_EQ(zv_last_stop_error_code(), 0);
    EXPECT_EQ(zv_last_stop_error_message(), nullptr);
    int notices = 0;
    zv_set_stop_callback([](void* ctx) { ++*static_cast<int*>(ctx); }, &notices);

    ASSERT_EQ(start(first), 0);
    ASSERT_TRUE(
        sck_world::stop_stream_with_error(sck_world::last_stream(), make_error("gone", 42)));
    EXPECT_EQ(notices, 1);
    // The stopped stream stays the active session until the host stops it.
    EXPECT_TRUE(capture_active());
    const std::string message = zv_last_stop_error_message();

    capture_stop(LIMITS);
    ASSERT_EQ(start(second), 0);
    EXPECT_EQ(zv_last_stop_error_code(), 42);
    EXPECT_EQ(std::string(zv_last_stop_error_message()), message);
    EXPECT_EQ(notices, 1);
}

TEST_F(CInterfaceTest, FailedStopIsIgnoredAndTheBufferStillGoes) {
    ASSERT_EQ(start(first), 0);
    sck_world::fail_stop(make_error(SCStreamErrorDomain, SCStreamErrorInternalError));
    capture_stop(LIMITS);
    EXPECT_FALSE(capture_active());
    EXPECT_EQ(sck_world::running_streams(), 0u);
}

TEST_F(CInterfaceTest, StatusLinesGoToStandardOutput) {
    set_capture_log_sink(nullptr);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(start(first), 0);
    capture_stop(LIMITS);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[zv-capture] warning: app pid 0 not found; overlays may be captured\n"
                        "[zv-capture] started display=1 size=1152x720 excludedApps=[]\n",
                        0),
              0u)
        << out;
}

}  // namespace
}  // namespace zv
