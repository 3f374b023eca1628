// The X11 capture source on desks as people have them: reparenting window managers, windows
// that open during a capture, mode changes, pointers moved by programs, servers without shared
// memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_collector.h"
#include "frame_geometry.h"
#include "scene.h"
#include "source_fixture.h"
#include "x11_capture_source.h"
#include "xvfb.h"

extern char** environ;

namespace zv::x11 {
namespace {

using namespace std::chrono_literals;
using x11test::bt601;
using x11test::FrameCollector;
using x11test::Scene;
using x11test::Xvfb;
using x11test::Yuv;

bool near(const Yuv& got, const Yuv& want) {
    return std::abs(got.y - want.y) <= 2 && std::abs(got.u - want.u) <= 2 &&
           std::abs(got.v - want.v) <= 2;
}

// Pixels of `frame` (packed NV12) showing `rgb`, looked at every fourth pixel both ways.
std::size_t pixels_showing(const std::vector<std::uint8_t>& frame, int width, int height,
                           std::uint32_t rgb) {
    const Yuv want = bt601(rgb);
    const std::uint8_t* uv = frame.data() + static_cast<std::size_t>(width) * height;
    std::size_t count = 0;
    for (int y = 0; y < height; y += 4) {
        for (int x = 0; x < width; x += 4) {
            const std::size_t c = static_cast<std::size_t>(y / 2) * width + (x / 2) * 2;
            const Yuv got{frame[static_cast<std::size_t>(y) * width + x], uv[c], uv[c + 1]};
            if (near(got, want)) ++count;
        }
    }
    return count;
}

// Keeps what a capture hands out, and counts every frame in which a watched colour shows.
class WatchingSink : public X11FrameSink {
public:
    explicit WatchingSink(std::uint32_t watched = 0xFF0000) : watched_(watched) {}
    void frame_ready(X11Frame& frame) override {
        const int w = frame.width();
        const int h = frame.height();
        buffer_.resize(static_cast<std::size_t>(w) * h * 3 / 2);
        if (!frame.write(
                {buffer_.data(), w, buffer_.data() + static_cast<std::size_t>(w) * h, w})) {
            return;
        }
        if (pixels_showing(buffer_, w, h, watched_) > 0) showing.fetch_add(1);
        arrivals.push_back(std::chrono::steady_clock::now());
        collector.frame(buffer_.data(), w, h, frame.timestamp());
    }
    void stream_stopped(const X11Error& error) override { collector.stopped(error.message); }

    // Waits until the last frame satisfies `condition` (called with the frame, width, height).
    template <class Condition>
    bool wait_for_last(Condition condition, std::chrono::milliseconds limit = 5s) {
        return collector.wait_until(
            [&] {
                return collector.frames() > 0 &&
                       condition(collector.last_frame(), collector.width(), collector.height());
            },
            limit);
    }

    FrameCollector collector;
    std::atomic<int> showing{0};
    std::vector<std::chrono::steady_clock::time_point> arrivals;  // capture thread; read after stop

private:
    const std::uint32_t watched_;
    std::vector<std::uint8_t> buffer_;
};

// A program running on the test's server until the object goes.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::string& display,
            const std::string& home) {
        std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home, "PATH=/usr/bin:/bin"};
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

using X11DeskTest = X11SourceFixture;

TEST_F(X11DeskTest, ClientsFramedOneOrTwoLevelsDownAreExcludedAlsoWhenTheyOpenLater) {
    const std::uint32_t red = 0xFF0000;
    const std::uint32_t magenta = 0xFF00FF;
    for (const char* manager : {"openbox", "fvwm", "icewm"}) {
        SCOPED_TRACE(manager);
        start_server();
        scene->set_root_colour(0x336699);
        const auto home = std::filesystem::temp_directory_path() /
                          ("zv-desk-" + std::to_string(getpid()) + "-" + manager);
        std::filesystem::create_directories(home);
        // The application is on the screen before its window manager starts: every manager
        // adopts the windows it finds, whereas openbox drops a request to map that comes while
        // it starts (it owns the screen, then idles with the window never shown).
        x11test::ForeignWindowOptions managed;
        managed.managed = true;
        managed.before_manager = true;
        auto app =
            x11test::ForeignWindow::open(server->display(), 200, 200, 400, 300, red, managed);
        ASSERT_TRUE(app);
        Program wm({manager}, server->display(), home.string());
        ASSERT_TRUE(wm.running());
        ASSERT_TRUE(app->wait_managed()) << "the window manager framed no window";
        x11test::ForeignWindowOptions later;
        later.managed = true;
        later.map_later = true;
        auto late =
            x11test::ForeignWindow::open(server->display(), 900, 300, 400, 300, magenta, later);
        ASSERT_TRUE(late);

        // Without exclusion the application shows: the test's window is really on the screen.
        {
            auto source = connect();
            WatchingSink sink;
            X11Error error;
            ASSERT_TRUE(source->start(config_for(*source), sink, &error)) << error.message;
            ASSERT_TRUE(sink.collector.wait_for_frames(0));
            source->stop();
            EXPECT_GT(sink.showing.load(), 0) << "the framed window is visible";
        }

        auto source = connect();
        WatchingSink sink(red);
        X11StreamConfig config = config_for(*source);
        config.exclude_owner_pid = app->pid();
        X11Error error;
        ASSERT_TRUE(source->start(config, sink, &error)) << error.message;
        ASSERT_TRUE(sink.collector.wait_for_frames(0));
        EXPECT_TRUE(source->exclusion_matched());
        source->stop();
        EXPECT_EQ(sink.showing.load(), 0) << "the excluded client leaked";

        // A process whose window opens while the capture runs.
        auto late_source = connect();
        WatchingSink late_sink(magenta);
        X11StreamConfig late_config = config_for(*late_source);
        late_config.exclude_owner_pid = late->pid();
        ASSERT_TRUE(late_source->start(late_config, late_sink, &error)) << error.message;
        ASSERT_TRUE(late_sink.collector.wait_for_frames(0));
        const auto black_before = pixels_showing(late_sink.collector.last_frame(), 1920, 1080, 0);
        ASSERT_TRUE(late->map());
        // Its place turns black (at least most of its 400 x 300, sampled every fourth pixel).
        EXPECT_TRUE(late_sink.wait_for_last([&](const auto& frame, int w, int h) {
            return pixels_showing(frame, w, h, 0) >= black_before + 400 * 300 / 16 * 8 / 10;
        }));
        late_source->stop();
        EXPECT_EQ(late_sink.showing.load(), 0) << "the window that opened later leaked";
        app.reset();
        late.reset();
        std::filesystem::remove_all(home);
    }
}

TEST_F(X11DeskTest, ModeChangeKeepsThePictureTrueWithinTheHostsBound) {
    start_server({1920, 1200, 24});
    scene->set_root_colour(0x000000);
    scene->add_window(0, 0, 240, 240, 0xFFFFFF);  // a square stays a square
    struct Case {
        int maxWidth;
        int maxHeight;
        int from_width;
        int from_height;
        int mode_width;
        int mode_height;
        int frame_width;
        int frame_height;
    };
    const std::vector<Case> cases = {
        {0, 0, 1920, 1200, 1024, 768, 1024, 768},
        {0, 0, 1024, 768, 1920, 1200, 1920, 1200},
        {1280, 800, 1920, 1200, 1024, 768, 1024, 768},
        {1280, 800, 1024, 768, 1920, 1200, 1280, 800},
        {800, 800, 1920, 1200, 1024, 768, 800, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxWidth) + "x" + std::to_string(c.maxHeight) + " -> " +
                     std::to_string(c.mode_width) + "x" + std::to_string(c.mode_height));
        ASSERT_TRUE(scene->set_mode(c.from_width, c.from_height));
        auto source = connect();
        WatchingSink sink;
        X11Error error;
        ASSERT_TRUE(source->start(config_for(*source, c.maxWidth, c.maxHeight), sink, &error));
        ASSERT_TRUE(sink.collector.wait_for_frames(0));
        ASSERT_TRUE(scene->set_mode(c.mode_width, c.mode_height));
        const bool resized = sink.wait_for_last(
            [&](const auto&, int w, int h) { return w == c.frame_width && h == c.frame_height; });
        source->stop();
        ASSERT_TRUE(resized) << "last frame " << sink.collector.width() << "x"
                             << sink.collector.height();
        // The square's side in the frame: the same on both axes.
        const double scale = static_cast<double>(c.frame_width) / c.mode_width;
        const int side = static_cast<int>(240 * scale);
        EXPECT_GT(sink.collector.at(side - 4, side / 2).y, 200) << "inside, across";
        EXPECT_LT(sink.collector.at(side + 4, side / 2).y, 30) << "outside, across";
        EXPECT_GT(sink.collector.at(side / 2, side - 4).y, 200) << "inside, down";
        EXPECT_LT(sink.collector.at(side / 2, side + 4).y, 30) << "outside, down";
    }
}

TEST_F(X11DeskTest, WarpedPointerGivesFramesAtMostOncePerSlotAndEndsWhereItWent) {
    start_server();
    scene->set_root_colour(0x000000);
    scene->set_square_cursor(16, 0xFFFFFF);
    scene->warp_pointer(100, 100);
    auto source = connect();
    WatchingSink sink(0xFFFFFF);
    const int fps = 30;
    X11StreamConfig config = config_for(*source, 0, 0, fps);
    config.shows_cursor = true;
    X11Error error;
    ASSERT_TRUE(source->start(config, sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    ASSERT_TRUE(sink.wait_for_last(
        [](const auto& frame, int w, int h) { return pixels_showing(frame, w, h, 0xFFFFFF) > 0; }));
    const std::size_t before = sink.collector.frames();
    const auto t0 = std::chrono::steady_clock::now();
    // Longer than the slow look at a still pointer (a second), after which warps are looked
    // for at every slot.
    for (int i = 1; i <= 150; ++i) {
        scene->warp_pointer(100 + i * 8, 100 + i * 4);
        std::this_thread::sleep_for(10ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool there = sink.wait_for_last([&](const auto&, int, int) {
        return sink.collector.at(1300, 700).y > 200 && sink.collector.at(1280, 690).y < 30;
    });
    source->stop();
    EXPECT_TRUE(there) << "the last frame shows the pointer where it went";
    const std::size_t frames = sink.collector.frames() - before;
    EXPECT_GE(frames, 5u) << "warps gave frames";
    EXPECT_LE(static_cast<double>(frames), seconds * fps + 2) << "at most one per slot";
    const auto stamps = sink.collector.timestamps();
    for (std::size_t i = before + 1; i < stamps.size(); ++i) {
        EXPECT_GE(stamps[i] - stamps[i - 1], 1.0 / fps - 0.002) << "frame " << i;
    }
}

TEST_F(X11DeskTest, ServerWithoutSharedMemoryIsCapturedThroughTheSocket) {
    start_server({1280, 720, 24}, {"-extension", "MIT-SHM"});
    scene->set_root_colour(0x336699);
    auto source = connect();
    ASSERT_TRUE(source);
    WatchingSink sink;
    X11Error error;
    ASSERT_TRUE(source->start(config_for(*source), sink, &error)) << error.message;
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    const Yuv first = sink.collector.at(100, 100);
    EXPECT_NEAR(first.y, 95, 1);
    EXPECT_NEAR(first.u, 158, 1);
    EXPECT_NEAR(first.v, 102, 1);
    scene->set_root_colour(0xFF0000);
    EXPECT_TRUE(sink.wait_for_last([](const auto& frame, int w, int h) {
        return pixels_showing(frame, w, h, 0xFF0000) > static_cast<std::size_t>(w / 4 * h / 4) / 2;
    })) << "a change comes through as well";
    source->stop();
    EXPECT_TRUE(sink.collector.stops().empty());
}

}  // namespace
}  // namespace zv::x11
