// What the remote user feels on X11, with the input helper and the capture library together as
// a host uses them, on a private Xvfb: the host writes a click to the helper, a small
// application repaints on the click, and the library delivers the frame that shows it. Prints
// the delay from the request written to that frame (median, p90, worst) at 30 and 60 fps beside
// the frame interval, and the frame rate while the screen changes all the time (at most fps).
//
// usage: e2e_bench <zv-remote-input> [clicks per rate, default 60]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <xcb/randr.h>
#include <zv/xcb_reply.h>

#include "child_process.h"
#include "scene.h"
#include "report.h"
#include "xvfb.h"
#include "zv_screen_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using zv::bench::Goal;
using namespace std::chrono_literals;

// The application's window and where its colour is read (away from the pointer).
constexpr int X = 100, Y = 100, W = 400, H = 300;
constexpr int PROBE_X = 120, PROBE_Y = 120;
constexpr int WIDTH = 1920, HEIGHT = 1080;

struct Frames {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<Clock::time_point, int>> seen;  // arrival, luma at the probe
};

void on_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t width, std::int32_t,
              double) {
    auto* frames = static_cast<Frames*>(ctx);
    const int luma = data[static_cast<std::size_t>(PROBE_Y) * width + PROBE_X];
    std::lock_guard lock(frames->mutex);
    frames->seen.emplace_back(Clock::now(), luma);
    frames->arrived.notify_all();
}

// The first frame at or after index `from` whose probe is on the `bright` side, if any within
// the limit.
std::optional<Clock::time_point> frame_showing(Frames& frames, std::size_t from, bool bright,
                                               std::chrono::milliseconds limit) {
    std::unique_lock lock(frames.mutex);
    std::optional<Clock::time_point> at;
    frames.arrived.wait_for(lock, limit, [&] {
        for (std::size_t i = from; i < frames.seen.size(); ++i) {
            if ((frames.seen[i].second > 128) == bright) {
                at = frames.seen[i].first;
                return true;
            }
        }
        return false;
    });
    return at;
}

std::size_t frame_count(Frames& frames) {
    std::lock_guard lock(frames.mutex);
    return frames.seen.size();
}

struct Stats {
    double median = 0, p90 = 0, worst = 0;
    std::size_t samples = 0;
};

Stats stats_of(std::vector<double> ms) {
    Stats s;
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.samples = ms.size();
    s.median = ms[ms.size() / 2];
    s.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    s.worst = ms.back();
    return s;
}

std::string coordinate(int pixels, int size) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", (pixels + 0.5) / size);
    return text;
}

// The helper names a display by its RandR monitor's name atom.
std::string first_display(const std::string& display) {
    auto scene = zv::x11test::Scene::open(display);
    xcb_connection_t* c = scene->connection();
    auto reply = zv::own_reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, scene->root(), 1), nullptr));
    if (!reply) return "0";
    auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
    return it.rem > 0 ? std::to_string(it.data->name) : "0";
}

int SEQ = 10;

bool request(zv::e2e::Child& helper, const std::string& body) {
    return helper.write_all(zv::e2e::frame(body));
}

std::string button(const char* action) {
    return R"({"type":"mouse_button","seq":)" + std::to_string(SEQ++) +
           R"(,"button":"left","action":")" + action + R"(","x":)" + coordinate(X + W / 2, WIDTH) +
           R"(,"y":)" + coordinate(Y + H / 2, HEIGHT) + R"(,"mods":0})";
}

// Clicks at random quiet moments; each delay runs from the button-down request written to the
// frame that shows the repaint.
Stats click_delays(zv::e2e::Child& helper, Frames& frames, int clicks, bool& bright) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> quiet(150, 400);
    std::vector<double> ms;
    for (int i = 0; i < clicks; ++i) {
        // The session lives on heartbeats (it ends after 30 s without one); none is answered.
        request(helper, R"({"type":"session_heartbeat","seq":)" + std::to_string(SEQ++) +
                            R"(,"token":"t"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(quiet(random)));
        const std::size_t from = frame_count(frames);
        const auto t0 = Clock::now();
        if (!request(helper, button("down"))) break;
        bright = !bright;
        const auto at = frame_showing(frames, from, bright, 2s);
        (void)zv::e2e::read_frame(helper, 2000ms);
        if (!request(helper, button("up"))) break;
        (void)zv::e2e::read_frame(helper, 2000ms);
        if (!at) {
            std::fprintf(stderr, "  click %d showed in no frame\n", i);
            bright = !bright;  // as the screen still shows it
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
    }
    return stats_of(ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <zv-remote-input> [clicks per rate]\n", argv[0]);
        return 2;
    }
    const int clicks = argc > 2 ? std::atoi(argv[2]) : 60;
    std::string error;
    auto server = zv::x11test::Xvfb::start({WIDTH, HEIGHT, 24}, &error);
    if (!server) {
        std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
        return 1;
    }
    setenv("ZV_PLATFORM", "x11", 1);
    setenv("DISPLAY", server->display().c_str(), 1);
    auto scene = zv::x11test::Scene::open(server->display());
    scene->set_root_colour(0x336699);
    zv::x11test::ForeignWindowOptions app;
    app.answers_clicks = true;
    auto window = zv::x11test::ForeignWindow::open(server->display(), X, Y, W, H, 0x202020, app);
    if (!window) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    zv::e2e::SpawnOptions options;
    options.env = {{"ZV_PLATFORM", "x11"}, {"DISPLAY", server->display()}};
    auto helper = zv::e2e::Child::spawn(argv[1], options, &error);
    if (!helper) {
        std::fprintf(stderr, "helper: %s\n", error.c_str());
        return 1;
    }
    // Display 0: the helper takes its first display.
    request(*helper, R"({"type":"session_start","seq":1,"session_id":"b","token":"t",)"
                     R"("display_id":)" +
                         first_display(server->display()) + R"(,"lock_input":false})");
    const auto started = zv::e2e::read_frame(*helper, 5000ms);
    if (!started || started->find("\"session_started\"") == std::string::npos) {
        std::fprintf(stderr, "no session: %s\n", started ? started->c_str() : "(no reply)");
        return 1;
    }
    // The pointer rests on the button, as a user's does before a click.
    request(*helper, R"({"type":"mouse_move","seq":2,"x":)" + coordinate(X + W / 2, WIDTH) +
                         R"(,"y":)" + coordinate(Y + H / 2, HEIGHT) + R"(,"mods":0})");
    (void)zv::e2e::read_frame(*helper, 5000ms);

    std::printf("click to frame on X11 (helper + library, %dx%d, private Xvfb), %d clicks a rate\n",
                WIDTH, HEIGHT, clicks);
    std::printf("  %4s %9s %9s %9s %9s   %s\n", "fps", "interval", "median", "p90", "worst",
                "goal: median <= 3 ms, worst <= interval + 3 ms");
    bool bright = false;
    for (int fps : {30, 60}) {
        Frames frames;
        if (zv_start_capture(0, static_cast<std::int32_t>(getpid()), 0, 0, fps, on_frame,
                             &frames) != 0) {
            std::fprintf(stderr, "zv_start_capture failed\n");
            return 1;
        }
        (void)frame_showing(frames, 0, bright, 2s);
        const Stats s = click_delays(*helper, frames, clicks, bright);
        zv_stop_capture();
        const double interval = 1000.0 / fps;
        std::printf("  %4d %6.1f ms %6.2f ms %6.2f ms %6.2f ms   (%zu clicks)\n", fps, interval,
                    s.median, s.p90, s.worst, s.samples);
        const std::string at = " at " + std::to_string(fps) + " fps";
        if (s.samples == 0) return 1;
        zv::bench::figure("click to frame, median" + at, s.median, "ms", Goal::AtMost, 3.0);
        zv::bench::figure("click to frame, worst" + at, s.worst, "ms", Goal::AtMost,
                          interval + 3.0);
    }

    // A screen that never stops changing: frames must not come faster than the rate.
    window.reset();
    auto busy = zv::x11test::ForeignWindow::open(server->display(), X, Y, W, H, 0x202020, 2);
    for (int fps : {30, 60}) {
        Frames frames;
        (void)zv_start_capture(0, static_cast<std::int32_t>(getpid()), 0, 0, fps, on_frame,
                               &frames);
        std::this_thread::sleep_for(500ms);
        const std::size_t from = frame_count(frames);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(3s);
        const std::size_t to = frame_count(frames);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        zv_stop_capture();
        const double rate = static_cast<double>(to - from) / seconds;
        std::printf("  continuous change at %d fps: %.1f frames/s\n", fps, rate);
        zv::bench::figure(
            "frames per second during continuous change at " + std::to_string(fps) + " fps", rate,
            "frames/s", Goal::AtMost, fps + 0.5);
    }
    return 0;
}
