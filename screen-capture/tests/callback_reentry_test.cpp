// The host stopping or restarting the capture from inside its own frame callback: the call
// returns without waiting for the callback that made it, the old buffer goes once that
// callback returns, and a restart gives a working capture.
#include <gmock/gmock.h>

#include <atomic>

#include "capture_fixture.h"
#include "capture_interface.h"

namespace zv {
namespace {

using ::testing::ElementsAre;
using Peer = ZVCaptureSessionTestPeer;

// Longer than any reentrant call may take: waiting for itself would take all of it.
const CaptureLimits LIMITS{std::chrono::seconds(2), std::chrono::seconds(2)};

struct ReentrantHost {
    enum class Action { Stop, Restart } action = Action::Stop;
    FrameRecorder* next = nullptr;  // restart: the new capture's host
    std::atomic<int> frames{0};
    std::atomic<std::int32_t> restart_result{99};
    std::atomic<long long> call_micros{-1};

    static void on_frame(void* ctx, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                         double) {
        auto* host = static_cast<ReentrantHost*>(ctx);
        if (host->frames++ > 0) return;
        const auto before = std::chrono::steady_clock::now();
        if (host->action == Action::Stop) {
            capture_stop(LIMITS);
        } else {
            host->restart_result =
                capture_start(1, 0, 0, 0, 30, FrameRecorder::callback, host->next, LIMITS);
        }
        host->call_micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - before)
                                .count();
    }
};

class CallbackReentryTest : public CaptureTest {
protected:
    void TearDown() override {
        capture_stop(LIMITS);
        CaptureTest::TearDown();
    }
    // Starts a capture for `host` and hands its stream one frame; returns the session.
    std::shared_ptr<ZVCaptureSession> start_and_deliver(ReentrantHost& host) {
        EXPECT_EQ(capture_start(1, 0, 0, 0, 30, ReentrantHost::on_frame, &host, LIMITS), 0);
        auto session = capture_active_session();
        first_stream = sck_world::last_stream();
        sck_world::feed(first_stream, nv12_sample(64, 64), SCStreamOutputTypeScreen);
        sck_world::drain(first_stream);
        return session;
    }

    std::shared_ptr<SCStream> first_stream;
};

TEST_F(CallbackReentryTest, StopFromTheCallbackReturnsWithoutWaitingForItself) {
    ReentrantHost host;
    auto session = start_and_deliver(host);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(host.frames, 1);
    EXPECT_LT(host.call_micros, 1000000) << "zv_stop_capture waited for its own callback";
    EXPECT_FALSE(capture_active());
    EXPECT_EQ(sck_world::running_streams(), 0u);
    // The buffer went once the callback had returned, and nothing more is delivered.
    EXPECT_TRUE(eventually([&] { return Peer::frame_buffer(*session) == nullptr; }, 10s));
    sck_world::feed(first_stream, nv12_sample(64, 64), SCStreamOutputTypeScreen);
    sck_world::drain(first_stream);
    EXPECT_EQ(host.frames, 1);
}

TEST_F(CallbackReentryTest, RestartFromTheCallbackGivesAWorkingCapture) {
    FrameRecorder second;
    ReentrantHost host;
    host.action = ReentrantHost::Action::Restart;
    host.next = &second;
    auto first = start_and_deliver(host);
    EXPECT_EQ(host.restart_result, 0);
    EXPECT_LT(host.call_micros, 1000000) << "zv_start_capture waited for its own callback";
    EXPECT_THAT(sck_world::events(), ElementsAre("start 1", "stop 1", "start 2"));
    EXPECT_TRUE(eventually([&] { return Peer::frame_buffer(*first) == nullptr; }, 10s));

    auto stream = sck_world::last_stream();
    sck_world::feed(stream, nv12_sample(64, 64), SCStreamOutputTypeScreen);
    sck_world::drain(stream);
    EXPECT_EQ(second.count(), 1u);
    EXPECT_EQ(host.frames, 1);
    EXPECT_TRUE(capture_active());
    EXPECT_NE(capture_active_session(), first);
}

}  // namespace
}  // namespace zv
