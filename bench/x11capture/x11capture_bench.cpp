// CPU per delivered frame of libZVScreenCapture on a real X server (ZV_PLATFORM=x11), counted
// as the capturing process's CPU plus the X server's, beside FFmpeg's x11grab converting to
// NV12 at the same size and rate on the same server, in one run. The scene keeps changing (a
// window of another process repaints every 5 ms); the server's CPU for that scene alone is
// measured first and taken out of both figures. Both figures run from start to stop, start-up
// included. Then the same capture on a static screen, measured once it runs. Last, the whole
// screen repainting all the time, beside ffmpeg and beside the floor of the path (the server's
// copy into shared memory and the conversion alone, no library), all in the same run. There the
// floor is a subset of the library's work, so the two must be measured alike: both while they
// run (start-up left out), beside one painter of this process that repaints the whole screen
// once a frame interval, whose cost stays in both figures. Nothing measured at another time is
// taken out of them: that estimate (the scene's cost alone, at its rate) errs by more than the
// difference between the two, and showed the library below its own floor.
// Each ratio is printed for bench/support/rounds, which runs the whole for several rounds.
//
// Then the window-count scenes (1, 10, 100 and 1,000 windows of one process, one moving or all
// still), each beside the floor with the same windows present, and the whole screen changing
// at 4K and 5K beside the floor, frames delivered and CPU per frame.
//
// usage: x11capture_bench [seconds per phase, default 5] [fps, default 30]
//                         [all | base | windows | large, default all]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <zv/xcb_reply.h>

#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "report.h"
#include "scene.h"
#include "xvfb.h"
#include "zv_screen_capture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zv::bench::cpu_seconds;

// CPU seconds of process `pid` so far, from the scheduler's nanosecond counts of its threads
// (/proc/PID/task/*/schedstat): a still screen costs the server less than one of the 10 ms
// ticks /proc/PID/stat counts in. The tick count when schedstat cannot be read.
double process_cpu_seconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return zv::bench::process_cpu_seconds(pid);
    unsigned long long ns = 0;
    bool any = false;
    for (dirent* e; (e = readdir(dir)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        unsigned long long run = 0;
        if (in >> run) {
            ns += run;
            any = true;
        }
    }
    closedir(dir);
    return any ? static_cast<double>(ns) / 1e9 : zv::bench::process_cpu_seconds(pid);
}
using zv::bench::seconds_of;

std::atomic<long> FRAMES{0};
std::atomic<long> REPAINTS{0};

// Repaints a full-screen window of this process with a new colour every `periodMs`, each one
// finished (a round trip) before it is counted.
class Painter {
public:
    Painter(const std::string& display, int width, int height, int period_ms)
        : scene_(zv::x11test::Scene::open(display)) {
        window_ = scene_->add_window(0, 0, width, height, 0x224466);
        thread_ = std::thread([this, period_ms] {
            std::uint32_t colour = 0x224466;
            auto next = Clock::now();
            while (!stop_.load()) {
                colour = (colour + 0x030507) & 0xFFFFFF;
                scene_->set_window_colour(window_, colour);
                REPAINTS.fetch_add(1);
                next += std::chrono::milliseconds(period_ms);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Painter() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::unique_ptr<zv::x11test::Scene> scene_;
    xcb_window_t window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What one repaint costs: this process's CPU (the painter's requests) and the server's.
struct RepaintCost {
    double client = 0;
    double server = 0;
};

RepaintCost measure_repaints(pid_t server, double seconds) {
    const long r0 = REPAINTS.load();
    const double self0 = cpu_seconds(RUSAGE_SELF);
    const double server0 = process_cpu_seconds(server);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double n = static_cast<double>(std::max(1L, REPAINTS.load() - r0));
    return {(cpu_seconds(RUSAGE_SELF) - self0) / n, (process_cpu_seconds(server) - server0) / n};
}

std::mutex STAMPS_LOCK;
std::vector<double> STAMPS;  // every delivered frame's time stamp, guarded by STAMPS_LOCK

void count_frame(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                 double timestamp) {
    {
        std::lock_guard lock(STAMPS_LOCK);
        STAMPS.push_back(timestamp);
    }
    FRAMES.fetch_add(1);
}

std::size_t stamps_now() {
    std::lock_guard lock(STAMPS_LOCK);
    return STAMPS.size();
}

// Frames per asked slot between the first and the last of [from, to): 1 when none was missed.
// Counted between frames, so where a measurement starts in the frame interval does not count.
double slots_taken(const std::vector<double>& stamps, std::size_t from, std::size_t to, int fps) {
    if (to < from + 2) return 0;
    return static_cast<double>(to - from - 1) / ((stamps[to - 1] - stamps[from]) * fps);
}

struct Measure {
    double client = 0;  // CPU seconds of the capturing process
    double server = 0;  // CPU seconds of the X server, the scene's own share taken out
    long frames = 0;
    double seconds = 0;
    long repaints = 0;  // of the painter during the measurement
    double slots = 0;   // frames per asked slot (slots_taken)
    double per_frame_ms() const { return frames > 0 ? (client + server) * 1e3 / frames : 0; }
    double per_second_ms() const { return seconds > 0 ? (client + server) * 1e3 / seconds : 0; }
};

// From the start call to the stop call, as ffmpeg's figure runs from its start to its end; with
// `settled`, only a window after the first frame (what a running capture costs).
Measure measure_library(pid_t server, double scene_load, double seconds, int fps, bool settled,
                        std::int32_t exclude = static_cast<std::int32_t>(getpid())) {
    FRAMES.store(0);
    const long repaints0 = REPAINTS.load();
    double server0 = process_cpu_seconds(server);
    double self0 = cpu_seconds(RUSAGE_SELF);
    auto t0 = Clock::now();
    if (zv_start_capture(0, exclude, 0, 0, fps, count_frame, nullptr) != 0) {
        std::fprintf(stderr, "zv_start_capture failed\n");
        std::exit(1);
    }
    long frames0 = 0;
    if (settled) {
        while (FRAMES.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server0 = process_cpu_seconds(server);
        self0 = cpu_seconds(RUSAGE_SELF);
        t0 = Clock::now();
        frames0 = FRAMES.load();
    }
    const std::size_t stamps0 = stamps_now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Measure m;
    if (settled) {
        m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        m.client = cpu_seconds(RUSAGE_SELF) - self0;
        m.server = std::max(0.0, process_cpu_seconds(server) - server0 - scene_load * m.seconds);
        m.frames = FRAMES.load() - frames0;
        m.repaints = REPAINTS.load() - repaints0;
        {
            std::lock_guard lock(STAMPS_LOCK);
            m.slots = slots_taken(STAMPS, stamps0, STAMPS.size(), fps);
        }
        zv_stop_capture();
        return m;
    }
    zv_stop_capture();
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    m.client = cpu_seconds(RUSAGE_SELF) - self0;
    m.server = std::max(0.0, process_cpu_seconds(server) - server0 - scene_load * m.seconds);
    m.frames = FRAMES.load();
    m.repaints = REPAINTS.load() - repaints0;
    return m;
}

Measure measure_ffmpeg(const std::string& display, pid_t server, double scene_load, int width,
                       int height, double seconds, int fps) {
    const std::string log = "/tmp/zv_x11capture_bench_ffmpeg." + std::to_string(getpid());
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "info",
                                     "-f",
                                     "x11grab",
                                     "-framerate",
                                     std::to_string(fps),
                                     "-video_size",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-i",
                                     display + "+0,0",
                                     "-t",
                                     std::to_string(seconds),
                                     "-vf",
                                     "format=nv12",
                                     "-f",
                                     "null",
                                     "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double server0 = process_cpu_seconds(server);
    const long repaints0 = REPAINTS.load();
    const double self0 = cpu_seconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start ffmpeg (install it: ./dev bench does)\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // ffmpeg's own CPU, and this process's while it ran (the painter's share, taken out later).
    m.client = seconds_of(usage) + (cpu_seconds(RUSAGE_SELF) - self0);
    m.server = std::max(0.0, process_cpu_seconds(server) - server0 - scene_load * m.seconds);
    m.repaints = REPAINTS.load() - repaints0;
    // The last "frame=" of its progress lines is the number of frames it delivered.
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.rfind("frame=");
    if (at != std::string::npos) m.frames = std::atol(text.c_str() + at + 6);
    std::remove(log.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || m.frames == 0) {
        std::fprintf(stderr, "ffmpeg failed (status %d)\n", status);
        std::exit(1);
    }
    return m;
}

// The floor of this path: the server's copy of the whole screen into shared memory and the
// conversion to NV12, nothing else (no library, no damage, no pointer), paced at `fps`.
Measure measure_floor(const std::string& display, pid_t server, double scene_load, int width,
                      int height, double seconds, int fps) {
    Measure m;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    auto* memory = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
    const std::uint32_t segment = xcb_generate_id(c);
    (void)zv::own_reply(xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0)));
    shmctl(id, IPC_RMID, nullptr);
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(width) * height * 3 / 2);
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const double server0 = process_cpu_seconds(server);
    const double self0 = cpu_seconds(RUSAGE_SELF);
    const long repaints0 = REPAINTS.load();
    const auto t0 = Clock::now();
    auto next = t0;
    std::vector<double> stamps;
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        stamps.push_back(std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
        auto reply = zv::own_reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, root, 0, 0, static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              segment, 0),
            nullptr));
        if (!reply) break;
        libyuv::ARGBToNV12(memory, width * 4, nv12.data(), width,
                           nv12.data() + static_cast<std::size_t>(width) * height, width, width,
                           height);
        ++m.frames;
        next += interval;
        std::this_thread::sleep_until(next);
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    m.client = cpu_seconds(RUSAGE_SELF) - self0;
    m.server = std::max(0.0, process_cpu_seconds(server) - server0 - scene_load * m.seconds);
    m.repaints = REPAINTS.load() - repaints0;
    m.slots = slots_taken(stamps, 0, stamps.size(), fps);
    xcb_shm_detach(c, segment);
    xcb_disconnect(c);
    shmdt(memory);
    return m;
}

void print(const char* what, const Measure& m) {
    std::printf(
        "  %-34s %5ld frames in %.2f s: client %7.1f ms + server %7.1f ms CPU = %6.2f ms/frame, "
        "%7.1f ms CPU/s, %.3f frames per slot%s\n",
        what, m.frames, m.seconds, m.client * 1e3, m.server * 1e3, m.per_frame_ms(),
        m.per_second_ms(), m.slots,
        m.repaints > 0 ? (", " + std::to_string(m.repaints) + " repaints").c_str() : "");
}

// N windows of this process in the top half of the screen, in a grid that overlaps a little,
// one of them (the top one) moving by a few pixels every 5 ms when `moving`.
class WindowScene {
public:
    WindowScene(const std::string& display, int width, int height, int count, bool moving)
        : scene_(zv::x11test::Scene::open(display)), mover_(zv::x11test::Scene::open(display)) {
        int columns = 1;
        while (columns * columns * 2 < count) ++columns;
        const int rows = (count + columns - 1) / columns;
        const int cell_w = width / columns;
        const int cell_h = (height / 2) / rows;
        for (int i = 0; i < count; ++i) {
            const int x = (i % columns) * cell_w;
            const int y = (i / columns) * cell_h;
            last_ = scene_->add_window(x, y, cell_w + cell_w / 5, cell_h + cell_h / 5,
                                       0x203040 + static_cast<std::uint32_t>(i) * 0x010203);
        }
        x_ = width / 2;
        y_ = height / 4;
        if (moving) {
            mover_->move_window(last_, x_, y_);
            thread_ = std::thread([this, width] {
                auto next = Clock::now();
                int step = 4;
                while (!stop_.load()) {
                    if (x_ + step < 0 || x_ + step > width - 200) step = -step;
                    x_ += step;
                    mover_->move_window(last_, x_, y_);
                    next += std::chrono::milliseconds(5);
                    std::this_thread::sleep_until(next);
                }
            });
        }
    }
    ~WindowScene() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::unique_ptr<zv::x11test::Scene> scene_;
    std::unique_ptr<zv::x11test::Scene> mover_;
    xcb_window_t last_ = 0;
    int x_ = 0;
    int y_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The window-count scenes at 1080p: each beside the floor measured with the same windows on the
// screen, excluded (the windows are the excluded process's) and not. A still scene has a small
// window of another process repainting in the bottom half, so that frames still come.
int window_scenes(double seconds, int fps) {
    using zv::bench::Goal;
    const int width = 1920;
    const int height = 1080;
    std::string error;
    auto server = zv::x11test::Xvfb::start({width, height, 24}, &error);
    if (!server) {
        std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    auto root = zv::x11test::Scene::open(server->display());
    root->set_root_colour(0x336699);
    const std::int32_t self = static_cast<std::int32_t>(getpid());
    const std::int32_t nobody = 999999;
    for (int count : {1, 10, 100, 1000}) {
        for (bool moving : {true, false}) {
            std::optional<WindowScene> windows;
            windows.emplace(server->display(), width, height, count, moving);
            std::unique_ptr<zv::x11test::ForeignWindow> painter;
            if (!moving) {
                painter = zv::x11test::ForeignWindow::open(server->display(), width / 2,
                                                           height * 3 / 4, 128, 128, 0x22AA44, 5);
                if (!painter) return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string name = std::to_string(count) + (count == 1 ? " window" : " windows") +
                                     (moving ? ", one moving" : " still");
            std::printf("%s, 1080p:\n", name.c_str());
            const Measure excluded = measure_library(server->pid(), 0.0, seconds, fps, true, self);
            print("libZVScreenCapture, excluded", excluded);
            const Measure shown = measure_library(server->pid(), 0.0, seconds, fps, true, nobody);
            print("libZVScreenCapture, not excluded", shown);
            const Measure floor =
                measure_floor(server->display(), server->pid(), 0.0, width, height, seconds, fps);
            print("floor: shm copy + ARGBToNV12 alone", floor);
            const double bound = count >= 1000 ? 1.2 : count >= 100 ? 1.1 : 0;
            const Goal goal = moving && bound > 0 ? Goal::AtMost : Goal::NoGoal;
            zv::bench::ratio("per frame, " + name + ", excluded / floor",
                             excluded.per_frame_ms() / floor.per_frame_ms(), goal, bound);
            zv::bench::ratio("per frame, " + name + ", not excluded / floor",
                             shown.per_frame_ms() / floor.per_frame_ms(), goal, bound);
            if (moving) {
                // The moving window changes the screen more often than frames are asked for, so
                // every slot has something to show. Frames per slot (counted between frames), the
                // library's beside the floor's; 1% is left for the clocks' noise.
                zv::bench::ratio("frames per slot, " + name + ", excluded / floor",
                                 excluded.slots / floor.slots, Goal::AtLeast, 0.99);
            }
        }
    }
    return 0;
}

// The whole screen changing at 4K and 5K, the library beside the floor: frames delivered and CPU
// per frame.
int large_scenes(double seconds, int fps) {
    using zv::bench::Goal;
    for (auto [width, height] : {std::pair{3840, 2160}, std::pair{5120, 2880}}) {
        const std::string size = width == 3840 ? "4K" : "5K";
        std::string error;
        auto server = zv::x11test::Xvfb::start({width, height, 24}, &error);
        if (!server) {
            std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
            return 1;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
        // Twice a frame interval, so that every slot has a change to show however the two
        // clocks drift.
        std::optional<Painter> painter;
        painter.emplace(server->display(), width, height, 1000 / fps / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::printf("%s (%dx%d), whole screen repainting twice a frame interval:\n", size.c_str(),
                    width, height);
        const Measure ours = measure_library(server->pid(), 0.0, seconds, fps, true, 999999);
        print("libZVScreenCapture (x11), running", ours);
        const Measure floor =
            measure_floor(server->display(), server->pid(), 0.0, width, height, seconds, fps);
        print("floor: shm copy + ARGBToNV12 alone", floor);
        painter.reset();
        zv::bench::ratio("frames per slot, " + size + ", library / floor", ours.slots / floor.slots,
                         Goal::AtLeast, 0.99);
        zv::bench::ratio("per frame, " + size + ", library / floor",
                         ours.per_frame_ms() / floor.per_frame_ms());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using zv::bench::Goal;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int fps = argc > 2 ? std::atoi(argv[2]) : 30;
    const std::string part = argc > 3 ? argv[3] : "all";
    setenv("ZV_PLATFORM", "x11", 1);
    if (part == "windows") return window_scenes(seconds, fps);
    if (part == "large") return large_scenes(seconds, fps);
    std::printf(
        "x11 capture: CPU per delivered frame at %d fps, full size, pointer drawn; library vs "
        "ffmpeg x11grab -> nv12\n",
        fps);
    for (auto [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const std::string size = std::to_string(height) + "p";
        std::string error;
        auto server = zv::x11test::Xvfb::start({width, height, 24}, &error);
        if (!server) {
            std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
            return 1;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
        auto scene = zv::x11test::Scene::open(server->display());
        scene->set_root_colour(0x336699);
        scene->add_window(width / 8, height / 8, width / 3, height / 3, 0xCC3322);
        auto moving = zv::x11test::ForeignWindow::open(server->display(), width / 2, height / 2,
                                                       256, 256, 0x22AA44, 5);
        if (!moving) return 1;

        const double s0 = process_cpu_seconds(server->pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
        const double scene_load = (process_cpu_seconds(server->pid()) - s0) /
                                  std::chrono::duration<double>(Clock::now() - t0).count();

        std::printf("%dx%d (the scene alone costs the server %.1f ms CPU/s, taken out below)\n",
                    width, height, scene_load * 1e3);
        const Measure ours = measure_library(server->pid(), scene_load, seconds, fps, false);
        print("libZVScreenCapture (x11)", ours);
        const Measure theirs = measure_ffmpeg(server->display(), server->pid(), scene_load, width,
                                              height, seconds, fps);
        print("ffmpeg x11grab -vf format=nv12", theirs);
        moving.reset();  // the screen stands still from here on
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // What the server costs doing nothing is taken out, as the scene's cost is above; the
        // still phase runs twice as long, for the clock ticks the server's CPU is counted in.
        const double i0 = process_cpu_seconds(server->pid());
        const auto it = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double idle_load = (process_cpu_seconds(server->pid()) - i0) /
                                 std::chrono::duration<double>(Clock::now() - it).count();
        const Measure still = measure_library(server->pid(), idle_load, 2 * seconds, fps, true);
        print("libZVScreenCapture, static (running)", still);
        zv::bench::ratio("per frame, " + size + ", library / ffmpeg x11grab",
                         ours.per_frame_ms() / theirs.per_frame_ms(), Goal::AtMost, 0.1);
        zv::bench::ratio("CPU per second, " + size + ", static screen / changing screen",
                         still.per_second_ms() / ours.per_second_ms(), Goal::AtMost, 0.02);

        // For comparison, the worst case: the whole screen repaints for every frame (full-screen
        // video), so nothing can be left out. The painter is a window of this process, so here
        // the library excludes no process.
        std::optional<Painter> painter;
        painter.emplace(server->display(), width, height, 1000 / fps);
        const RepaintCost cost = measure_repaints(server->pid(), seconds / 2);
        std::printf(
            "  whole screen repainting once a frame interval (each repaint %.3f ms of ours + %.3f "
            "ms of the server, included in every figure below):\n",
            cost.client * 1e3, cost.server * 1e3);
        const std::int32_t nobody = 999999;
        const Measure ours_whole = measure_library(server->pid(), 0.0, seconds, fps, true, nobody);
        print("libZVScreenCapture (x11), running", ours_whole);
        const Measure theirs_whole =
            measure_ffmpeg(server->display(), server->pid(), 0.0, width, height, seconds, fps);
        print("ffmpeg x11grab -vf format=nv12", theirs_whole);
        const Measure floor =
            measure_floor(server->display(), server->pid(), 0.0, width, height, seconds, fps);
        print("floor: shm copy + ARGBToNV12 alone", floor);
        painter.reset();
        zv::bench::ratio("per frame, " + size + ", whole screen changing, library / ffmpeg",
                         ours_whole.per_frame_ms() / theirs_whole.per_frame_ms());
        if (width == 1920) {
            zv::bench::ratio("per frame, 1080p, whole screen changing, library / floor",
                             ours_whole.per_frame_ms() / floor.per_frame_ms(), Goal::AtMost, 1.2);
        } else {
            zv::bench::ratio("per frame, " + size + ", whole screen changing, library / floor",
                             ours_whole.per_frame_ms() / floor.per_frame_ms());
        }
    }
    if (part == "all") {
        if (window_scenes(seconds, fps) != 0) return 1;
        return large_scenes(seconds, fps);
    }
    return 0;
}
