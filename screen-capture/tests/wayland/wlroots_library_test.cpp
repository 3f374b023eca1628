// The library on a real headless sway (ZV_PLATFORM=wlroots) through its C interface: the known
// picture of the recording client, frames only on change and at most at the rate asked for,
// the excluded process's windows black, and a clear stop when the output or the compositor
// goes away.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bare_input.h"
#include "capture_log.h"
#include "fake_compositor.h"
#include "frame_collector.h"
#include "recorder.h"
#include "sway.h"
#include "sway_tree.h"
#include "test_support/wait.h"
#include "wayland_display.h"
#include "zv_screen_capture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using x11test::FrameCollector;
using Clock = std::chrono::steady_clock;
using test::eventually;
using test::stays_for;

void collect_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t width,
                   std::int32_t height, double timestamp) {
    static_cast<FrameCollector*>(ctx)->frame(data, width, height, timestamp);
}

void collect_stop(void* ctx) {
    static_cast<FrameCollector*>(ctx)->stopped(zv_last_stop_error_message());
}

// The display id of the output `name` as another client of the compositor sees it.
std::uint32_t output_id(const std::string& display, const std::string& name) {
    wlroots::WlrootsError error;
    auto connection = wlroots::WaylandDisplay::open(display.c_str(), &error);
    if (!connection) return 0;
    for (const auto& output : connection->outputs()) {
        if (output.name == name) return output.registry_name;
    }
    return 0;
}

class WlrootsLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_capture_log_sink([this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        });
        setenv("ZV_PLATFORM", "wlroots", 1);
        std::string error;
        sway = wltest::Sway::start({}, &error);
        ASSERT_TRUE(sway) << error;
        setenv("WAYLAND_DISPLAY", sway->display().c_str(), 1);
        setenv("SWAYSOCK", sway->ipc_socket().c_str(), 1);
        recorder = wltest::Recorder::start(sway->display(), &error);
        ASSERT_TRUE(recorder) << error;
        headless1 = output_id(sway->display(), "HEADLESS-1");
        ASSERT_NE(headless1, 0u);
    }
    void TearDown() override {
        zv_stop_capture();
        zv_set_stop_callback(nullptr, nullptr);
        set_capture_log_sink(nullptr);
        unsetenv("ZV_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SWAYSOCK");
    }

    std::vector<std::string> taken_lines() {
        std::lock_guard lock(lines_mutex);
        return std::exchange(lines, {});
    }

    // Waits until the last frame shows the recorder's picture (the first copy may still show
    // the empty desktop while its window maps).
    bool wait_for_picture(FrameCollector& frames, Clock::duration limit = 5s) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (frames.frames() > 0) {
                const int w = frames.width();
                const int h = frames.height();
                const auto red = x11test::bt601(wltest::TOP_LEFT & 0xFFFFFF);
                if (std::abs(frames.at(w / 4, h / 4).y - red.y) <= 2) return true;
            }
            (void)frames.wait_for_frames(frames.frames(), 100ms);
        }
        return false;
    }

    std::unique_ptr<wltest::Sway> sway;
    std::unique_ptr<wltest::Recorder> recorder;
    std::uint32_t headless1 = 0;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(WlrootsLibraryTest, KnownPictureInItsColoursAtTheBoundedSize) {
    struct Case {
        int maxWidth, maxHeight, width, height;
    };
    for (const Case c :
         {Case{0, 0, 1280, 720}, Case{640, 640, 640, 360}, Case{1000, 700, 1000, 562}}) {
        FrameCollector frames;
        ASSERT_EQ(zv_start_capture(headless1, 999999, c.maxWidth, c.maxHeight, 30, collect_frame,
                                   &frames),
                  0);
        ASSERT_TRUE(wait_for_picture(frames)) << c.maxWidth;
        EXPECT_EQ(frames.width(), c.width);
        EXPECT_EQ(frames.height(), c.height);
        const int w = c.width;
        const int h = c.height;
        struct Spot {
            int x, y;
            std::uint32_t rgb;
        };
        for (const Spot s :
             {Spot{w / 4, h / 4, wltest::TOP_LEFT}, Spot{3 * w / 4, h / 4, wltest::TOP_RIGHT},
              Spot{w / 4, 3 * h / 4, wltest::BOTTOM_LEFT},
              Spot{3 * w / 4, 3 * h / 4, wltest::BOTTOM_RIGHT}}) {
            const auto want = x11test::bt601(s.rgb & 0xFFFFFF);
            const auto got = frames.at(s.x, s.y);
            EXPECT_NEAR(got.y, want.y, 2) << s.x << "," << s.y;
            EXPECT_NEAR(got.u, want.u, 2) << s.x << "," << s.y;
            EXPECT_NEAR(got.v, want.v, 2) << s.x << "," << s.y;
        }
        zv_stop_capture();
        const auto started = taken_lines();
        ASSERT_FALSE(started.empty());
        EXPECT_EQ(started.back(), "[zv-capture] started display=" + std::to_string(headless1) +
                                      " size=" + std::to_string(w) + "x" + std::to_string(h) +
                                      " excludedApps=[] exclusion=partial");
    }
}

// The recorder's quadrants as the frame shows them: true when each is in its upright place.
bool quadrants_upright(FrameCollector& frames, int width, int height) {
    if (frames.frames() == 0 || frames.width() != width || frames.height() != height) return false;
    struct Spot {
        int x, y;
        std::uint32_t rgb;
    };
    for (const Spot s : {Spot{width / 4, height / 4, wltest::TOP_LEFT},
                         Spot{3 * width / 4, height / 4, wltest::TOP_RIGHT},
                         Spot{width / 4, 3 * height / 4, wltest::BOTTOM_LEFT},
                         Spot{3 * width / 4, 3 * height / 4, wltest::BOTTOM_RIGHT}}) {
        const auto want = x11test::bt601(s.rgb & 0xFFFFFF);
        const auto got = frames.at(s.x, s.y);
        if (std::abs(got.y - want.y) > 2 || std::abs(got.u - want.u) > 2 ||
            std::abs(got.v - want.v) > 2) {
            return false;
        }
    }
    return true;
}

TEST_F(WlrootsLibraryTest, OnEveryTransformFramesAreUprightAndBoundedInThatOrientation) {
    struct Case {
        const char* transform;
        bool turned;
    };
    for (const Case c :
         {Case{"90", true}, Case{"180", false}, Case{"270", true}, Case{"flipped", false},
          Case{"flipped-90", true}, Case{"flipped-180", false}, Case{"flipped-270", true},
          Case{"normal", false}}) {
        ASSERT_EQ(sway->swaymsg({"output", "HEADLESS-1", "transform", c.transform}).status, 0);
        struct Bound {
            int maxWidth, maxHeight, width, height;
        };
        for (const Bound b : {Bound{0, 0, c.turned ? 720 : 1280, c.turned ? 1280 : 720},
                              Bound{1280, 720, c.turned ? 404 : 1280, 720}}) {
            FrameCollector frames;
            ASSERT_EQ(zv_start_capture(headless1, 999999, b.maxWidth, b.maxHeight, 30,
                                       collect_frame, &frames),
                      0);
            // The recorder redraws at the turned size soon after the turn, often after the
            // first frame: that change must still come, though the screen is still after it.
            EXPECT_TRUE(frames.wait_until([&] {
                return quadrants_upright(frames, b.width, b.height);
            })) << c.transform
                << " bound " << b.maxWidth << ": last frame " << frames.width() << "x"
                << frames.height() << ", quadrants y "
                << int(frames.at(b.width / 4, b.height / 4).y) << " "
                << int(frames.at(3 * b.width / 4, b.height / 4).y) << " "
                << int(frames.at(b.width / 4, 3 * b.height / 4).y) << " "
                << int(frames.at(3 * b.width / 4, 3 * b.height / 4).y);
            zv_stop_capture();
            const auto lines = taken_lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.back().find(" size=" + std::to_string(b.width) + "x" +
                                        std::to_string(b.height) + " "),
                      std::string::npos)
                << c.transform << ": " << lines.back();
        }
    }
}

TEST_F(WlrootsLibraryTest, ExtremeRatesAndBoundsGiveFramesOfADefinedSize) {
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::int32_t maxWidth, maxHeight, fps;
        int width, height;
    };
    const Case cases[] = {
        {0, 0, MAX, 1280, 720},    {0, 0, MIN, 1280, 720}, {MAX, MAX, 30, 1280, 720},
        {MIN, MIN, 30, 1280, 720}, {1, 1, 30, 2, 2},       {MAX, 1, 0, 2, 2},
    };
    for (const Case& c : cases) {
        FrameCollector frames;
        ASSERT_EQ(zv_start_capture(headless1, 999999, c.maxWidth, c.maxHeight, c.fps, collect_frame,
                                   &frames),
                  0);
        ASSERT_TRUE(frames.wait_for_frames(0)) << c.maxWidth << "x" << c.maxHeight << "@" << c.fps;
        EXPECT_EQ(frames.width(), c.width) << c.maxWidth << "x" << c.maxHeight << "@" << c.fps;
        EXPECT_EQ(frames.height(), c.height) << c.maxWidth << "x" << c.maxHeight << "@" << c.fps;
        zv_stop_capture();
    }
}

TEST_F(WlrootsLibraryTest, StillScreenSendsNothing) {
    FrameCollector frames;
    ASSERT_EQ(zv_start_capture(headless1, 999999, 0, 0, 60, collect_frame, &frames), 0);
    ASSERT_TRUE(wait_for_picture(frames));
    // Whatever was still settling has had a second; from here nothing changes on the screen.
    std::this_thread::sleep_for(1s);
    const std::size_t settled = frames.frames();
    EXPECT_TRUE(stays_for([&] { return frames.frames() == settled; }, 700ms))
        << frames.frames() - settled;
}

TEST_F(WlrootsLibraryTest, ExcludedProcessWindowIsBlackAndListed) {
    FrameCollector frames;
    ASSERT_EQ(zv_start_capture(headless1, getpid(), 0, 0, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(frames.wait_for_frames(0));
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline && frames.at(320, 180).y != 16) {
        (void)frames.wait_for_frames(frames.frames(), 100ms);
    }
    for (const auto& [x, y] : {std::pair{320, 180}, {960, 180}, {320, 540}, {960, 540}}) {
        EXPECT_EQ(frames.at(x, y).y, 16) << x << "," << y;
        EXPECT_EQ(frames.at(x, y).u, 128) << x << "," << y;
    }
    const auto started = taken_lines();
    ASSERT_FALSE(started.empty());
    EXPECT_NE(started.back().find(" excludedApps=[\""), std::string::npos) << started.back();
    // Its popups and layer-shell surfaces cannot be found on sway: the line says so.
    EXPECT_NE(started.back().find(":" + std::to_string(getpid()) + "\"] exclusion=partial"),
              std::string::npos)
        << started.back();
}

TEST_F(WlrootsLibraryTest, ExcludedProcessWindowThatOpensLaterIsBlackToo) {
    recorder.reset();
    FrameCollector frames;
    ASSERT_EQ(zv_start_capture(headless1, getpid(), 0, 0, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(frames.wait_for_frames(0));
    EXPECT_EQ(taken_lines().front(), "[zv-capture] warning: app pid " + std::to_string(getpid()) +
                                         " not found; overlays may be captured");
    std::string error;
    recorder = wltest::Recorder::start(sway->display(), &error);
    ASSERT_TRUE(recorder) << error;
    // The empty desktop is black too, so a window blacked out at once gives no new frame: the
    // last frame must be black and stay black for a span in which a window left in would have
    // been taken many times over.
    const auto black = [&] {
        for (const auto& [x, y] : {std::pair{320, 180}, {960, 180}, {320, 540}, {960, 540}}) {
            if (frames.at(x, y).y != 16) return false;
        }
        return true;
    };
    EXPECT_TRUE(eventually(black, 5s));
    EXPECT_TRUE(stays_for(black, 1s));
    for (const auto& [x, y] : {std::pair{320, 180}, {960, 180}, {320, 540}, {960, 540}}) {
        EXPECT_EQ(frames.at(x, y).y, 16) << x << "," << y;
    }
}

// Counts the frames that show foot's background (0x111111) at any of a grid of points.
struct LeakWatch {
    FrameCollector frames;
    std::atomic<int> leaked{0};
    std::atomic<int> seen{0};
};

void watch_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t width,
                 std::int32_t height, double timestamp) {
    auto* watch = static_cast<LeakWatch*>(ctx);
    const x11test::Yuv foot = x11test::bt601(0x111111);
    bool leaked = false;
    for (int y = 4; y < height && !leaked; y += 8) {
        for (int x = 4; x < width && !leaked; x += 8) {
            const int luma = data[static_cast<std::size_t>(y) * width + x];
            const std::uint8_t* uv = data + static_cast<std::size_t>(width) * height +
                                     static_cast<std::size_t>(y / 2) * width + (x & ~1);
            leaked = std::abs(luma - foot.y) <= 2 && std::abs(uv[0] - foot.u) <= 2 &&
                     std::abs(uv[1] - foot.v) <= 2;
        }
    }
    if (leaked) watch->leaked.fetch_add(1);
    watch->seen.fetch_add(1);
    watch->frames.frame(data, width, height, timestamp);
}

// sway 1.7 sends no event when a floating window is moved: the black-out follows the excluded
// window anyway, and no frame shows it, before, during or after. The excluded window is a
// terminal of its own process, floating over the recorder, so that the black-out can be told
// from what lies under it.
TEST_F(WlrootsLibraryTest, ExcludedWindowMovedWithoutAnEventTakesItsBlackoutAlong) {
    // A full-screen window hides the floating ones.
    ASSERT_EQ(
        sway->swaymsg({"[pid=" + std::to_string(getpid()) + "]", "fullscreen disable"}).status, 0);
    ASSERT_EQ(sway->swaymsg({"for_window [app_id=\"^foot$\"] \"floating enable, resize set 320 "
                             "240, move position 100 100\""})
                  .status,
              0);
    // sway runs its children as the user it dropped to, who may not enter the test's folder
    // (a project under /root): foot starts from the root folder, in a UTF-8 locale.
    ASSERT_EQ(sway->swaymsg({"exec", "cd / && exec env LC_ALL=C.UTF-8 foot sleep 1000"}).status, 0);
    std::int32_t foot_pid = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const auto windows = wlroots::parse_sway_tree(sway->swaymsg({"-t", "get_tree"}).out);
            for (const auto& window : windows.value_or(std::vector<wlroots::SwayWindow>{})) {
                if (window.app_name == "foot" && window.rect.x == 100) foot_pid = window.pid;
            }
            return foot_pid > 0;
        },
        30s));
    LeakWatch watch;
    FrameCollector& frames = watch.frames;
    ASSERT_EQ(zv_start_capture(headless1, foot_pid, 0, 0, 30, watch_frame, &watch), 0);
    ASSERT_TRUE(frames.wait_for_frames(0));
    const auto black = [&](int x, int y) {
        const auto p = frames.at(x, y);
        return p.y == 16 && p.u == 128 && p.v == 128;
    };
    std::pair<int, int> left{260, 220};
    EXPECT_TRUE(frames.wait_until([&] { return black(left.first, left.second); }));
    for (const auto& [x, y] : {std::pair{700, 300}, {100, 400}, {400, 80}}) {
        ASSERT_EQ(sway->swaymsg({"[app_id=\"^foot$\"]",
                                 "move position " + std::to_string(x) + " " + std::to_string(y)})
                      .status,
                  0);
        const std::pair<int, int> middle{x + 160, y + 120};
        // Black where it is now, the recorder again where it was.
        EXPECT_TRUE(frames.wait_until(
            [&] { return black(middle.first, middle.second) && !black(left.first, left.second); },
            5s))
            << "moved to " << x << "," << y;
        left = middle;
    }
    EXPECT_EQ(watch.leaked.load(), 0) << "of " << watch.seen.load() << " frames";
}

TEST_F(WlrootsLibraryTest, ModeChangeGivesFramesOfTheNewSizeWithinTheBound) {
    FrameCollector frames;
    ASSERT_EQ(zv_start_capture(headless1, 999999, 1000, 1000, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(wait_for_picture(frames));
    EXPECT_EQ(frames.width(), 1000);
    EXPECT_EQ(frames.height(), 562);
    ASSERT_EQ(sway->swaymsg({"output", "HEADLESS-1", "resolution", "800x600"}).status, 0);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline && frames.width() != 800) {
        (void)frames.wait_for_frames(frames.frames(), 100ms);
    }
    EXPECT_EQ(frames.width(), 800);
    EXPECT_EQ(frames.height(), 600);
}

TEST_F(WlrootsLibraryTest, WithoutSwaysWindowTreeNothingIsExcludedAndTheStartedLineSaysSo) {
    unsetenv("SWAYSOCK");
    FrameCollector frames;
    ASSERT_EQ(zv_start_capture(headless1, getpid(), 0, 0, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(wait_for_picture(frames));
    EXPECT_EQ(taken_lines(),
              (std::vector<std::string>{
                  "[zv-capture] warning: app pid " + std::to_string(getpid()) +
                      " not found; overlays may be captured",
                  "[zv-capture] started display=" + std::to_string(headless1) +
                      " size=1280x720 excludedApps=[] nothing excluded: this compositor does "
                      "not tell which process shows which window"}));
}

// A headless sway cannot lose an output; one running inside another loses the output whose
// window is closed. Its outputs are drawn only while their windows show, so the recorder,
// full-screen there, goes first.
TEST_F(WlrootsLibraryTest, OutputRemovedStopsTheStream) {
    recorder.reset();
    std::string error;
    auto inner = wltest::Sway::start_nested(sway->display(), &error);
    ASSERT_TRUE(inner) << error;
    ASSERT_EQ(inner->swaymsg({"create_output"}).status, 0);
    setenv("WAYLAND_DISPLAY", inner->display().c_str(), 1);
    setenv("SWAYSOCK", inner->ipc_socket().c_str(), 1);
    const std::uint32_t second = output_id(inner->display(), "WL-2");
    ASSERT_NE(second, 0u);
    FrameCollector frames;
    zv_set_stop_callback(collect_stop, &frames);
    ASSERT_EQ(zv_start_capture(second, 999999, 0, 0, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(frames.wait_for_frames(0));
    EXPECT_EQ(
        taken_lines().back().rfind("[zv-capture] started display=" + std::to_string(second), 0),
        0u);
    ASSERT_EQ(sway->swaymsg({"[title=\"wlroots - WL-2\"]", "kill"}).status, 0);
    ASSERT_TRUE(frames.wait_for_stop());
    EXPECT_EQ(zv_last_stop_error_code(), 3);
    EXPECT_EQ(frames.stops().front().rfind("domain=zv.capture.wlroots code=3 "
                                           "desc=captured output removed display=" +
                                               std::to_string(second),
                                           0),
              0u)
        << frames.stops().front();
    zv_stop_capture();
}

TEST_F(WlrootsLibraryTest, CompositorKilledStopsTheStream) {
    FrameCollector frames;
    zv_set_stop_callback(collect_stop, &frames);
    ASSERT_EQ(zv_start_capture(headless1, 999999, 0, 0, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(frames.wait_for_frames(0));
    recorder.reset();
    sway->kill();
    ASSERT_TRUE(frames.wait_for_stop());
    EXPECT_EQ(zv_last_stop_error_code(), 4);
    EXPECT_EQ(frames.stops().front().rfind(
                  "domain=zv.capture.wlroots code=4 desc=Wayland compositor connection lost", 0),
              0u)
        << frames.stops().front();
    zv_stop_capture();
}

TEST_F(WlrootsLibraryTest, ASocketThatNeverSpeaksWaylandFailsTheStartInTime) {
    for (const auto kind :
         {wltest::FakeCompositor::Kind::Silent, wltest::FakeCompositor::Kind::Garbage}) {
        std::string error;
        auto socket = wltest::FakeCompositor::start(kind, {}, &error);
        ASSERT_TRUE(socket) << error;
        setenv("WAYLAND_DISPLAY", socket->display().c_str(), 1);
        FrameCollector frames;
        // -1 from the connection's own deadline, not -3 from the start's.
        EXPECT_EQ(zv_start_capture(headless1, 0, 0, 0, 30, collect_frame, &frames), -1);
        const auto lines = taken_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("[zv-capture] start failed: Error Domain=zv.capture.wlroots "
                                     "Code=4 \"Wayland compositor did not answer\"",
                                     0),
                  0u)
            << lines.back();
    }
}

TEST_F(WlrootsLibraryTest, NoCompositorFailsTheStartCleanly) {
    setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-9", 1);
    FrameCollector frames;
    EXPECT_EQ(zv_start_capture(headless1, 0, 0, 0, 30, collect_frame, &frames), -1);
    EXPECT_EQ(taken_lines(),
              std::vector<std::string>{
                  "[zv-capture] start failed: Error Domain=zv.capture.wlroots Code=1 \"cannot "
                  "connect to the Wayland compositor at /nonexistent/wayland-9\""});
}

// The pointer, drawn into the copies, is the change: moved continuously it damages the output
// on every refresh; moved once after a quiet spell it is one change.
class WlrootsPacingTest : public WlrootsLibraryTest {
protected:
    void SetUp() override {
        WlrootsLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        input = wltest::BareInput::start(sway->display(), &error);
        ASSERT_TRUE(input) << error;
    }
    std::unique_ptr<wltest::BareInput> input;
};

TEST_F(WlrootsPacingTest, ContinuousChangeIsPacedToTheRateAndReachesIt) {
    for (const int fps : {10, 30}) {
        FrameCollector frames;
        ASSERT_EQ(zv_start_capture(headless1, 999999, 0, 0, fps, collect_frame, &frames), 0);
        ASSERT_TRUE(wait_for_picture(frames));
        const std::size_t before = frames.frames();
        const auto end = Clock::now() + 2s;
        for (std::uint32_t i = 0; Clock::now() < end; ++i) {
            input->move(100 + i % 400, 100 + i % 300, 1280, 720);
            ASSERT_TRUE(input->flush());
            std::this_thread::sleep_for(5ms);
        }
        const auto stamps = frames.timestamps();
        const std::size_t during = stamps.size() - before;
        // Two seconds hold 2 * fps intervals; a frame on each edge of the window may count too.
        EXPECT_LE(during, 2u * fps + 2) << fps << " fps";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Not under a sanitizer: there each frame's copy and conversion take a large part of the
        // interval on a loaded machine (44 of 60 frames at 30 fps under ThreadSanitizer on two
        // busy cores), so the rate reached measures the sanitizer, not the pacing.
        EXPECT_GE(during, 2u * fps * 8 / 10) << fps << " fps";
#endif
        for (std::size_t i = before + 1; i < stamps.size(); ++i) {
            EXPECT_GE(stamps[i] - stamps[i - 1], 1.0 / fps - 0.005) << fps << " fps, frame " << i;
        }
        zv_stop_capture();
    }
}

// At 1 fps a change that waits for the next slot after a quiet spell comes up to 1 s late; one
// taken at once comes within a refresh or two (about 20 ms, 75 ms under ThreadSanitizer).
TEST_F(WlrootsPacingTest, LoneChangeAfterAQuietSpellComesAtOnce) {
    const int fps = 1;
    FrameCollector frames;
    ASSERT_EQ(zv_start_capture(headless1, 999999, 0, 0, fps, collect_frame, &frames), 0);
    ASSERT_TRUE(wait_for_picture(frames));
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(1200ms);  // longer than an interval, nothing changing
        const std::size_t quiet = frames.frames();
        const auto moved = Clock::now();
        input->move(700 + round * 10, 500, 1280, 720);
        ASSERT_TRUE(input->flush());
        ASSERT_TRUE(frames.wait_for_frames(quiet, 2s));
        const auto delay = Clock::now() - moved;
        EXPECT_LT(delay, 300ms) << std::chrono::duration<double, std::milli>(delay).count()
                                << " ms";
    }
}

// A change that ends within a slot whose frame has gone out: its last refresh comes too soon
// and is turned away, and the screen is still from then on. The next slot must still bring it;
// it comes about half an interval after the moves stop, and never when the next copy waits for
// damage a still screen does not make.
TEST_F(WlrootsPacingTest, ChangeThatEndsTooSoonComesAtTheNextSlot) {
    const int fps = 2;
    FrameCollector frames;
    ASSERT_EQ(zv_start_capture(headless1, 999999, 0, 0, fps, collect_frame, &frames), 0);
    ASSERT_TRUE(wait_for_picture(frames));
    std::uint32_t i = 0;
    auto move = [&] {
        input->move(100 + i % 400, 100 + i % 300, 1280, 720);
        ++i;
        return input->flush();
    };
    // Moving, until a frame goes out; then moving on for a while inside that frame's slot.
    const std::size_t before = frames.frames();
    while (frames.frames() == before) {
        ASSERT_TRUE(move());
        (void)frames.wait_for_frames(before, 5ms);
    }
    const auto stop = Clock::now() + 150ms;
    while (Clock::now() < stop) {
        ASSERT_TRUE(move());
        std::this_thread::sleep_for(5ms);
    }
    const double last_move = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    EXPECT_TRUE(frames.wait_until(
        [&] {
            const auto stamps = frames.timestamps();
            return !stamps.empty() && stamps.back() > last_move;
        },
        4s))
        << "last frame shown " << last_move - frames.timestamps().back()
        << " s before the last move";
}

}  // namespace
}  // namespace zv
