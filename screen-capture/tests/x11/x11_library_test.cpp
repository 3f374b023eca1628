// The library on a real X server (ZV_PLATFORM=x11) through its C interface: the same lines,
// results and stop record as on the model, with the X server's displays and applications.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <zv/xcb_reply.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_log.h"
#include "frame_collector.h"
#include "library_tasks.h"
#include "scene.h"
#include "x11_connection.h"
#include "xvfb.h"
#include "zv_screen_capture.h"

namespace zv::x11 {
namespace {

using namespace std::chrono_literals;
using x11test::FrameCollector;
using x11test::Scene;
using x11test::Xvfb;

void collect_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t width,
                   std::int32_t height, double timestamp) {
    static_cast<FrameCollector*>(ctx)->frame(data, width, height, timestamp);
}

void collect_stop(void* ctx) {
    static_cast<FrameCollector*>(ctx)->stopped(zv_last_stop_error_message());
}

class X11LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_capture_log_sink([this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        });
        setenv("ZV_PLATFORM", "x11", 1);
    }
    void TearDown() override {
        zv_stop_capture();
        zv_set_stop_callback(nullptr, nullptr);
        set_capture_log_sink(nullptr);
        unsetenv("ZV_PLATFORM");
    }

    void start_server(int width = 1920, int height = 1080) {
        std::string error;
        server = Xvfb::start({width, height, 24}, &error);
        ASSERT_TRUE(server) << error;
        setenv("DISPLAY", server->display().c_str(), 1);
        scene = Scene::open(server->display());
        ASSERT_TRUE(scene);
    }

    std::uint32_t first_monitor_id() {
        X11Error error;
        auto connection = XcbConnection::open(server->display().c_str(), &error);
        return connection ? connection->monitors()->front().id : 0;
    }

    std::vector<std::string> taken_lines() {
        std::lock_guard lock(lines_mutex);
        return std::exchange(lines, {});
    }

    std::unique_ptr<Xvfb> server;
    std::unique_ptr<Scene> scene;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(X11LibraryTest, FrameSizeRuleOnAFullHdAndA4kServer) {
    struct Case {
        int maxWidth;
        int maxHeight;
        int width;
        int height;
    };
    const std::vector<std::pair<std::pair<int, int>, std::vector<Case>>> servers = {
        {{1920, 1080},
         {{0, 0, 1920, 1080},
          {1280, 720, 1280, 720},
          {1000, 1000, 1000, 562},
          {3840, 2160, 1920, 1080},
          {0, 720, 1920, 1080},
          {1, 1, 2, 2}}},
        {{3840, 2160},
         {{0, 0, 3840, 2160},
          {1920, 1080, 1920, 1080},
          {1280, 720, 1280, 720},
          {1366, 768, 1364, 768}}},
    };
    for (const auto& [size, cases] : servers) {
        start_server(size.first, size.second);
        scene->set_root_colour(0x336699);
        const std::uint32_t monitor = first_monitor_id();
        for (const auto& c : cases) {
            FrameCollector frames;
            ASSERT_EQ(
                zv_start_capture(monitor, 0, c.maxWidth, c.maxHeight, 30, collect_frame, &frames),
                0);
            ASSERT_TRUE(frames.wait_for_frames(0));
            zv_stop_capture();
            EXPECT_EQ(frames.width(), c.width) << c.maxWidth << "x" << c.maxHeight;
            EXPECT_EQ(frames.height(), c.height) << c.maxWidth << "x" << c.maxHeight;
            const auto got = frames.at(c.width / 4, c.height / 4);  // the pointer is mid-screen
            EXPECT_NEAR(got.y, 95, 1);
            const auto lines = taken_lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "[zv-capture] started display=" + std::to_string(monitor) +
                                        " size=" + std::to_string(c.width) + "x" +
                                        std::to_string(c.height) + " excludedApps=[]");
        }
    }
}

TEST_F(X11LibraryTest, ExcludedApplicationIsListedAndBlackedOut) {
    start_server();
    scene->set_root_colour(0x336699);
    auto foreign = x11test::ForeignWindow::open(server->display(), 200, 200, 300, 300, 0xFF0000);
    ASSERT_TRUE(foreign);
    scene->add_window(800, 200, 300, 300, 0x00FF00);
    FrameCollector frames;
    // An unknown display id falls back to the first monitor.
    ASSERT_EQ(zv_start_capture(12345, foreign->pid(), 0, 0, 30, collect_frame, &frames), 0);
    ASSERT_TRUE(frames.wait_for_frames(0));
    zv_stop_capture();
    EXPECT_EQ(taken_lines(),
              std::vector<std::string>{
                  "[zv-capture] started display=" + std::to_string(first_monitor_id()) +
                  " size=1920x1080 excludedApps=[\"zv_x11_scene_window:" +
                  std::to_string(foreign->pid()) + "\"]"});
    EXPECT_NEAR(frames.at(350, 350).y, 16, 1) << "excluded window black";
    EXPECT_NEAR(frames.at(950, 350).y, x11test::bt601(0x00FF00).y, 1) << "ours kept";
    EXPECT_NEAR(frames.at(100, 100).y, 95, 1) << "root kept";
}

TEST_F(X11LibraryTest, WindowOfAProcessThatHadNoneAtTheStartIsExcludedWhenItOpens) {
    start_server();
    scene->set_root_colour(0x336699);
    x11test::ForeignWindowOptions later;
    later.map_later = true;
    auto app = x11test::ForeignWindow::open(server->display(), 200, 200, 300, 300, 0xFF0000, later);
    ASSERT_TRUE(app);
    struct Watch {
        FrameCollector frames;
        std::atomic<int> red{0};
    } watch;
    auto on_frame = [](void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t width,
                       std::int32_t height, double timestamp) {
        auto* w = static_cast<Watch*>(ctx);
        w->frames.frame(data, width, height, timestamp);
        if (std::abs(w->frames.at(350, 350).v - x11test::bt601(0xFF0000).v) <= 2) w->red++;
    };
    ASSERT_EQ(zv_start_capture(first_monitor_id(), app->pid(), 0, 0, 30, on_frame, &watch), 0);
    ASSERT_TRUE(watch.frames.wait_for_frames(0));
    ASSERT_TRUE(app->map());
    // The frame that shows it may have come before this thread looks again: the last frame is
    // looked at first.
    const bool black =
        watch.frames.wait_until([&] { return std::abs(watch.frames.at(350, 350).y - 16) <= 1; });
    zv_stop_capture();
    EXPECT_TRUE(black) << "the window that opened is black";
    EXPECT_EQ(watch.red.load(), 0) << "it never showed";
    taken_lines();
}

TEST_F(X11LibraryTest, ExcludedProcessTheServerKnowsNothingOfIsSaidInTheStartedLine) {
    start_server();
    const std::uint32_t monitor = first_monitor_id();
    FrameCollector frames;
    // No process has this number, so no client and no window can be tied to it.
    ASSERT_EQ(zv_start_capture(monitor, 0x7FFFFFF0, 640, 360, 30, collect_frame, &frames), 0);
    zv_stop_capture();
    EXPECT_EQ(taken_lines(),
              (std::vector<std::string>{
                  "[zv-capture] warning: app pid 2147483632 not found; overlays may be captured",
                  "[zv-capture] started display=" + std::to_string(monitor) +
                      " size=640x360 excludedApps=[] exclusion=unmatched"}));
    // The host itself is always known to the server, by its own connection, windows or not.
    ASSERT_EQ(zv_start_capture(monitor, static_cast<std::int32_t>(getpid()), 640, 360, 30,
                               collect_frame, &frames),
              0);
    zv_stop_capture();
    const auto lines = taken_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().find("exclusion="), std::string::npos) << lines.back();
}

TEST_F(X11LibraryTest, HostInAPidNamespaceOfItsOwnKeepsItsWindowOut) {
    // The sandbox needs a PID namespace with its own /proc, which a container or a chroot may
    // not give (no privilege, or a root whose mounts do not propagate).
    {
        FILE* probe = popen("unshare --pid --fork --mount-proc true 2>&1", "r");
        ASSERT_NE(probe, nullptr);
        std::string said;
        char line[512];
        while (std::fgets(line, sizeof line, probe) != nullptr) said += line;
        if (pclose(probe) != 0)
            GTEST_SKIP() << "no PID namespace with its own /proc here: " << said;
    }
    start_server();
    scene->set_root_colour(0x336699);
    const std::string command = std::string("unshare --pid --fork --mount-proc ") +
                                ZV_SANDBOXED_HOST + " " + server->display() + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, out) != nullptr) text += chunk;
    const int status = pclose(out);
    ASSERT_EQ(status, 0) << text;
    int pid = 0;
    int result = 0;
    int luma = 0;
    const auto at = text.find("pid=");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "pid=%d result=%d y=%d", &pid, &result, &luma), 3);
    EXPECT_LT(pid, 10) << "the host ran in a namespace of its own";
    EXPECT_EQ(result, 0);
    EXPECT_NEAR(luma, 16, 1) << "the host's own window is black\n" << text;
    EXPECT_EQ(text.find("exclusion=unmatched"), std::string::npos) << text;
    // Listed under the number it knows itself by, so no "not found" warning.
    EXPECT_NE(text.find("excludedApps=[\"zv_capture_sandboxed_host:" + std::to_string(pid) + "\"]"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("not found"), std::string::npos) << text;
}

TEST_F(X11LibraryTest, UnknownPlatformFailsTheStartWithItsName) {
    setenv("ZV_PLATFORM", "wayland\n[zv-capture] forged", 1);
    FrameCollector frames;
    EXPECT_EQ(zv_start_capture(1, 0, 0, 0, 30, collect_frame, &frames), -1);
    EXPECT_EQ(taken_lines(),
              std::vector<std::string>{"[zv-capture] start failed: unknown platform: "
                                       "wayland\\n[zv-capture] forged (expected "
                                       "simulated, x11, wlroots or gnome)"});
}

// Turns every CRTC off over a connection of its own, which must stay open: the server turns
// them back on when the client that turned them off goes.
xcb_connection_t* turn_every_output_off(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto resources = own_reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources) return c;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
        (void)own_reply(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, crtcs[i], XCB_CURRENT_TIME, resources->config_timestamp, 0,
                                      0, XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
            nullptr));
    }
    return c;
}

TEST_F(X11LibraryTest, WithNoMonitorActiveTheWholeScreenIsDisplayZero) {
    start_server(640, 480);
    xcb_connection_t* off = turn_every_output_off(server->display());
    X11Error error;
    auto probe = XcbConnection::open(server->display().c_str(), &error);
    ASSERT_TRUE(probe) << error.message;
    auto monitors = probe->monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().id, 0u);
    EXPECT_EQ(monitors->front().width, 640);
    EXPECT_EQ(monitors->front().height, 480);
    probe.reset();
    FrameCollector frames;
    // Whatever id the host asks for: the one display there is.
    EXPECT_EQ(zv_start_capture(12345, 0, 0, 0, 30, collect_frame, &frames), 0);
    EXPECT_TRUE(frames.wait_for_frames(0));
    zv_stop_capture();
    EXPECT_EQ(frames.width(), 640);
    EXPECT_EQ(frames.height(), 480);
    const auto lines = taken_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("started display=0 size=640x480"), std::string::npos)
        << lines.back();
    xcb_disconnect(off);
}

TEST_F(X11LibraryTest, NoServerFailsTheStartCleanly) {
    // The test servers take the first free display from :0 up, so a display this high is
    // never one of theirs.
    setenv("DISPLAY", ":64999.999", 1);
    FrameCollector frames;
    EXPECT_EQ(zv_start_capture(1, 0, 0, 0, 30, collect_frame, &frames), -1);
    EXPECT_EQ(taken_lines(),
              std::vector<std::string>{"[zv-capture] start failed: Error Domain=zv.capture.x11 "
                                       "Code=1 \"cannot connect to X server :64999.999\""});
}

TEST_F(X11LibraryTest, ServerKilledMidCaptureStopsWithCodeAndMessageAndTheNextStartFails) {
    start_server();
    const std::uint32_t monitor = first_monitor_id();
    FrameCollector frames;
    zv_set_stop_callback(collect_stop, &frames);
    const std::int32_t self = static_cast<std::int32_t>(getpid());
    ASSERT_EQ(zv_start_capture(monitor, self, 1280, 720, 25, collect_frame, &frames), 0);
    ASSERT_TRUE(frames.wait_for_frames(0));
    const std::string display = server->display();
    server->kill();
    ASSERT_TRUE(frames.wait_for_stop());
    const std::string message =
        "domain=zv.capture.x11 code=4 desc=X server connection lost display=" +
        std::to_string(monitor) + " size=1280x720 fps=25 excludePid=" + std::to_string(self);
    EXPECT_EQ(frames.stops(), std::vector<std::string>{message});
    EXPECT_EQ(zv_last_stop_error_code(), 4);
    EXPECT_STREQ(zv_last_stop_error_message(), message.c_str());
    auto lines = taken_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[zv-capture] stream stopped: " + message);

    // The stopped stream stays the active session until the host stops it; the next start
    // stops it and fails for want of a server, leaving the stop record as it was.
    FrameCollector again;
    EXPECT_EQ(zv_start_capture(monitor, self, 1280, 720, 25, collect_frame, &again), -1);
    lines = taken_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "[zv-capture] start failed: Error Domain=zv.capture.x11 Code=1 "
              "\"cannot connect to X server " +
                  display + "\"");
    EXPECT_EQ(zv_last_stop_error_code(), 4);
    EXPECT_EQ(frames.stops().size(), 1u);
}

TEST_F(X11LibraryTest, StopFromInsideTheStopCallbackDoesNotWaitForItself) {
    start_server();
    struct Host {
        FrameCollector frames;
        std::atomic<double> stop_seconds{-1};
    } host;
    zv_set_stop_callback(
        [](void* ctx) {
            auto* h = static_cast<Host*>(ctx);
            const auto t0 = std::chrono::steady_clock::now();
            zv_stop_capture();
            h->stop_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            h->frames.stopped("stopped");
        },
        &host);
    ASSERT_EQ(zv_start_capture(0, 0, 640, 360, 30, collect_frame, &host.frames), 0);
    ASSERT_TRUE(host.frames.wait_for_frames(0));
    server->kill();
    ASSERT_TRUE(host.frames.wait_for_stop());
    EXPECT_LT(host.stop_seconds.load(), 1.0) << "the stop did not wait for the thread asking";
    taken_lines();
}

TEST_F(X11LibraryTest, StopFromInsideTheFrameCallbackDoesNotWaitForItself) {
    start_server();
    struct Host {
        std::atomic<int> frames{0};
        std::atomic<double> stop_seconds{-1};
    } host;
    auto stopping = [](void* ctx, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                       double) {
        auto* h = static_cast<Host*>(ctx);
        if (h->frames.fetch_add(1) > 0) return;
        const auto t0 = std::chrono::steady_clock::now();
        zv_stop_capture();
        h->stop_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    ASSERT_EQ(zv_start_capture(0, 0, 640, 360, 30, stopping, &host), 0);
    // Polled: the flag is set inside the library's own callback thread, nothing to wait on.
    for (int i = 0; i < 3000 && host.stop_seconds.load() < 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(host.stop_seconds.load(), 0.0);
    EXPECT_LT(host.stop_seconds.load(), 1.0);
    scene->set_root_colour(0xFFFFFF);  // would give a frame to a capture still running
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.frames.load(), 1);
    taken_lines();
}

TEST_F(X11LibraryTest, TwoHundredStartsAndStopsWithFramesInFlight) {
    start_server();
    auto moving = x11test::ForeignWindow::open(server->display(), 0, 0, 256, 256, 0x112233, 2);
    ASSERT_TRUE(moving);
    const std::uint32_t monitor = first_monitor_id();
    std::atomic<long> total{0};
    struct Counter {
        std::atomic<long>* total;
    } counter{&total};
    auto count = [](void* ctx, const std::uint8_t* data, std::int32_t length, std::int32_t,
                    std::int32_t, double) {
        // Touch the whole frame, as a host copying it would.
        volatile std::uint8_t sink = data[0] ^ data[length - 1];
        (void)sink;
        static_cast<Counter*>(ctx)->total->fetch_add(1);
    };
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(zv_start_capture(monitor, 0, 640, 360, 60, count, &counter), 0) << i;
        if (i % 4 == 0) {
            // Now and then with a frame surely delivered; otherwise stopped while the first
            // is on its way.
            const long before = total.load();
            for (int wait = 0; wait < 500 && total.load() == before; ++wait) {
                std::this_thread::sleep_for(1ms);
            }
        }
        zv_stop_capture();
    }
    taken_lines();
    EXPECT_GE(total.load(), 50) << "frames were in flight";
    EXPECT_EQ(LibraryTasks::shared().count(), 0u) << "every thread joined by the stop";
}

}  // namespace
}  // namespace zv::x11
