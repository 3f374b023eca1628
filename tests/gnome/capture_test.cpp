// The capture library on a real headless mutter (ZV_PLATFORM=gnome) through its C interface:
// the recording client's known picture in its colours, a first frame on a still screen, the
// started line's note, and a clear stop when mutter dies.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_log.h"
#include "frame_collector.h"
#include "mutter.h"
#include "mutter_session.h"
#include "picture_request.h"
#include "picture_stream.h"
#include "recorder.h"
#include "zv_screen_capture.h"

namespace zv::gnometest {
namespace {

using namespace std::chrono_literals;
using x11test::FrameCollector;
using Clock = std::chrono::steady_clock;

void collect_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t width,
                   std::int32_t height, double timestamp) {
    static_cast<FrameCollector*>(ctx)->frame(data, width, height, timestamp);
}

void collect_stop(void* ctx) {
    static_cast<FrameCollector*>(ctx)->stopped(zv_last_stop_error_message());
}

// The capture writes into its collector until it stops: this one stops it before it goes, also
// when a test ends early.
struct Frames : FrameCollector {
    Frames() = default;
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;
    ~Frames() { zv_stop_capture(); }
};

// A first frame comes within a second even under a sanitizer on a loaded machine; the limit
// only stops a hang.
constexpr std::chrono::milliseconds FRAME_LIMIT = 20s;

// The first monitor this process saw.
constexpr std::uint32_t FIRST_DISPLAY = 1;

class GnomeCapture : public ::testing::Test {
protected:
    void SetUp() override {
        set_capture_log_sink([this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        });
        std::string error;
        mutter = Mutter::start({}, &error);
        ASSERT_TRUE(mutter) << error;
        environment = std::make_unique<MutterEnvironment>(*mutter);
        setenv("ZV_PLATFORM", "gnome", 1);
        recorder = wltest::Recorder::start(mutter->display(), &error);
        ASSERT_TRUE(recorder) << error;
    }
    void TearDown() override {
        zv_stop_capture();
        zv_set_stop_callback(nullptr, nullptr);
        set_capture_log_sink(nullptr);
        unsetenv("ZV_PLATFORM");
        recorder.reset();
        environment.reset();
        mutter.reset();
    }

    std::vector<std::string> taken_lines() {
        std::lock_guard lock(lines_mutex);
        return std::exchange(lines, {});
    }

    static bool shows(const FrameCollector& frames, int x, int y, std::uint32_t rgb) {
        const auto want = x11test::bt601(rgb & 0xFFFFFF);
        const auto got = frames.at(x, y);
        return std::abs(got.y - want.y) <= 2 && std::abs(got.u - want.u) <= 2 &&
               std::abs(got.v - want.v) <= 2;
    }

    // Waits until the last frame shows the recorder's four quadrants (mutter zooms a new window
    // in from the centre first). Frames come while the picture changes; the limit stops a hang.
    bool wait_for_picture(FrameCollector& frames, Clock::duration limit = FRAME_LIMIT) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (frames.frames() > 0) {
                const int w = frames.width();
                const int h = frames.height();
                if (shows(frames, w / 8, h / 8, wltest::TOP_LEFT) &&
                    shows(frames, 7 * w / 8, h / 8, wltest::TOP_RIGHT) &&
                    shows(frames, w / 8, 7 * h / 8, wltest::BOTTOM_LEFT) &&
                    shows(frames, 7 * w / 8, 7 * h / 8, wltest::BOTTOM_RIGHT))
                    return true;
            }
            (void)frames.wait_for_frames(frames.frames(), 100ms);
        }
        return false;
    }

    std::unique_ptr<Mutter> mutter;
    std::unique_ptr<MutterEnvironment> environment;
    std::unique_ptr<wltest::Recorder> recorder;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(GnomeCapture, KnownPictureInItsColoursAtTheBoundedSize) {
    struct Case {
        int maxWidth, maxHeight, width, height;
    };
    for (const Case c : {Case{0, 0, 1280, 720}, Case{640, 640, 640, 360}}) {
        Frames frames;
        ASSERT_EQ(zv_start_capture(FIRST_DISPLAY, 999999, c.maxWidth, c.maxHeight, 30,
                                   collect_frame, &frames),
                  0)
            << ::testing::PrintToString(taken_lines());
        ASSERT_TRUE(wait_for_picture(frames)) << c.maxWidth;
        EXPECT_EQ(frames.width(), c.width);
        EXPECT_EQ(frames.height(), c.height);
        zv_stop_capture();
        std::string started;
        for (const std::string& line : taken_lines())
            if (line.rfind("[zv-capture] started display=1 ", 0) == 0) started = line;
        // mutter tells nothing about windows' processes: nothing could be excluded.
        EXPECT_TRUE(started.ends_with(" exclusion=unmatched")) << started;
    }
}

TEST_F(GnomeCapture, AStillScreenStillGivesAFirstFrame) {
    {
        Frames frames;
        ASSERT_EQ(zv_start_capture(FIRST_DISPLAY, 0, 0, 0, 30, collect_frame, &frames), 0);
        ASSERT_TRUE(wait_for_picture(frames));
        zv_stop_capture();
    }
    // Nothing moves on the screen from here: mutter itself sends a new stream no picture.
    std::this_thread::sleep_for(500ms);
    Frames frames;
    ASSERT_EQ(zv_start_capture(FIRST_DISPLAY, 0, 0, 0, 30, collect_frame, &frames), 0);
    EXPECT_TRUE(frames.wait_for_frames(0, FRAME_LIMIT));
    EXPECT_TRUE(wait_for_picture(frames, 1s));
}

// The capture's way of asking for a picture makes mutter send one on a still screen, each time,
// though the pointer rests over a window that shows no cursor.
TEST_F(GnomeCapture, AStillStreamGetsAPictureEachTimeItAsks) {
    std::string error;
    mutter::BusPtr bus = mutter::open_bus("", error);
    ASSERT_TRUE(bus) << error;
    const std::vector<mutter::Monitor> monitors = mutter::current_monitors(bus.get(), error);
    ASSERT_FALSE(monitors.empty()) << error;
    auto session = mutter::Session::start(bus.get(), {monitors.front().connector}, 1, true, error);
    ASSERT_TRUE(session) << error;
    PictureStream stream;
    ASSERT_TRUE(stream.connect(session->streams().front().node));
    ASSERT_TRUE(stream.run_until([&] { return stream.pictures() > 0; }, FRAME_LIMIT));
    // The screen is still once no picture came for half a second (the recorder's window zooms
    // in first).
    ASSERT_TRUE(stream.run_until([&] { return Clock::now() - stream.last_picture() >= 500ms; },
                                 FRAME_LIMIT));
    for (int ask = 0; ask < 3; ++ask) {
        const std::uint64_t before = stream.pictures();
        gnome::request_picture(stream.stream());
        ASSERT_TRUE(stream.run_until([&] { return stream.pictures() > before; }, FRAME_LIMIT))
            << "ask " << ask;
    }
}

TEST_F(GnomeCapture, MutterKilledStopsTheStream) {
    Frames frames;
    zv_set_stop_callback(collect_stop, &frames);
    ASSERT_EQ(zv_start_capture(FIRST_DISPLAY, 0, 0, 0, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(frames.wait_for_frames(0, FRAME_LIMIT));
    recorder.reset();
    mutter->kill_mutter();
    // A killed mutter's sockets close only once the kernel has taken its memory down, which
    // took over 5 s here on a loaded machine; the stop follows within milliseconds.
    ASSERT_TRUE(frames.wait_for_stop(60s));
    EXPECT_EQ(zv_last_stop_error_code(), 4);
    EXPECT_EQ(frames.stops().front().rfind("domain=zv.capture.gnome code=4 ", 0), 0u)
        << frames.stops().front();
}

}  // namespace
}  // namespace zv::gnometest
