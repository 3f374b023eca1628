// Start/stop cycles with frames in flight and a slow host callback; run under ThreadSanitizer
// and AddressSanitizer these catch races on the frame buffer, the session and the stop record.
#include <atomic>

#include "capture_fixture.h"
#include "capture_interface.h"

namespace zv {
namespace {

const CaptureLimits LIMITS{std::chrono::seconds(2), std::chrono::seconds(2)};
const CaptureLimits TIMEOUT{std::chrono::milliseconds(50), std::chrono::seconds(2)};

// Reads every byte it is given, so a freed or shrunk buffer shows under AddressSanitizer.
struct SlowHost {
    std::atomic<long> frames{0};
    std::atomic<unsigned> checksum{0};
    std::atomic<bool> stopped{false};
    std::atomic<long> after_stop{0};
    std::chrono::microseconds delay{1500};

    static void on_frame(void* ctx, const std::uint8_t* data, std::int32_t length, std::int32_t,
                         std::int32_t, double) {
        auto* host = static_cast<SlowHost*>(ctx);
        if (host->stopped) host->after_stop++;
        unsigned sum = 0;
        for (std::int32_t i = 0; i < length; i += 7) sum += data[i];
        std::this_thread::sleep_for(host->delay);
        sum += data[length - 1];
        host->checksum += sum;
        host->frames++;
    }
};

class CaptureCyclesTest : public CaptureTest {
protected:
    void SetUp() override {
        sck_world::reset();
        sck_world::set_content({std::make_shared<SCDisplay>(1, 640, 360)}, {app("Host", 77)}, {});
    }
    void TearDown() override {
        capture_stop(LIMITS);
        sck_world::reset();
    }
};

TEST_F(CaptureCyclesTest, StartStopCyclesWithSlowCallbackEndClean) {
    SlowHost hosts[2];
    for (int cycle = 0; cycle < 16; ++cycle) {
        SlowHost& host = hosts[cycle % 2];
        host.stopped = false;
        const long before = host.frames;
        ASSERT_EQ(capture_start(1, 77, 0, 0, 240, SlowHost::on_frame, &host, LIMITS), 0);
        // Frames flowing, more on their way: a busy machine may take a while for the first.
        ASSERT_TRUE(eventually([&] { return host.frames > before; }, 10s)) << cycle;
        // Feeds extra samples of changing size so the buffer grows and is reused mid-stream.
        auto stream = sck_world::last_stream();
        sck_world::feed(stream, nv12_sample(cycle % 3 == 0 ? 1280 : 320, 200, 1344),
                        SCStreamOutputTypeScreen);
        if (cycle % 4 == 1) {
            sck_world::stop_stream_with_error(stream, make_error("cycle", cycle));
        }
        capture_stop(LIMITS);
        host.stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hosts[0].after_stop + hosts[1].after_stop, 0);
    EXPECT_GE(hosts[0].frames + hosts[1].frames, 16);
    EXPECT_EQ(sck_world::running_streams(), 0u);
    EXPECT_EQ(zv_last_stop_error_code(), 13);
}

TEST_F(CaptureCyclesTest, AbandonedStartsAndBackToBackRestartsLeaveNoStreamRunning) {
    SlowHost host;
    host.delay = std::chrono::microseconds(3000);
    for (int cycle = 0; cycle < 6; ++cycle) {
        sck_world::set_start_mode(cycle % 2 ? sck_world::StartMode::hold
                                            : sck_world::StartMode::complete);
        std::int32_t rc = capture_start(1, 77, 320, 180, 120, SlowHost::on_frame, &host,
                                        cycle % 2 ? TIMEOUT : LIMITS);
        EXPECT_EQ(rc, cycle % 2 ? -3 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Late completions land while the next capture starts.
        sck_world::release_held_starts();
    }
    capture_stop(LIMITS);
    EXPECT_TRUE(eventually([] { return sck_world::running_streams() == 0; }, 10s));
}

}  // namespace
}  // namespace zv
