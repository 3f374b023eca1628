// CPU per delivered frame of libZVScreenCapture on a headless sway (ZV_PLATFORM=wlroots),
// counted as the capturing process's CPU plus sway's, beside grim (the plainest screencopy
// client: one copy per run, written as PPM to nowhere) taking as many screenshots at the same
// rate, in one run. The screen keeps changing: the pointer, drawn into the copies, moves every
// 5 ms; what that costs the bench process and sway alone is measured first and taken out of
// both figures. Then the library on a still screen.
//
// usage: wlcapture_bench [seconds per phase, default 5] [fps, default 30]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bare_input.h"
#include "recorder.h"
#include "sway.h"
#include "zv_screen_capture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::atomic<long> FRAMES{0};

void count_frame(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, double) {
    FRAMES.fetch_add(1);
}

// Moves the pointer every 5 ms while it lives.
class MovingPointer {
public:
    explicit MovingPointer(zv::wltest::BareInput& input) : input_(input) {
        thread_ = std::thread([this] {
            for (std::uint32_t i = 0; !stop_.load(); ++i) {
                input_.move(100 + i % 800, 100 + (i * 7) % 500, 1280, 720);
                (void)input_.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~MovingPointer() {
        stop_.store(true);
        thread_.join();
    }

private:
    zv::wltest::BareInput& input_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Cost {
    double cpu = 0;  // seconds: this process (or grim), plus sway, less the scene's share
    long frames = 0;
    double per_frame_ms() const { return frames > 0 ? cpu * 1e3 / frames : 0; }
};

bool run_grim(const std::string& display) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string env = "WAYLAND_DISPLAY=" + display;
    char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
    char* argv[] = {const_cast<char*>("grim"), const_cast<char*>("-t"), const_cast<char*>("ppm"),
                    const_cast<char*>("-"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "grim", &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int fps = argc > 2 ? std::atoi(argv[2]) : 30;
    const auto phase = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string error;
    auto sway = zv::wltest::Sway::start({}, &error);
    if (!sway) {
        std::fprintf(stderr, "sway: %s\n", error.c_str());
        return 2;
    }
    auto recorder = zv::wltest::Recorder::start(sway->display(), &error);
    auto input = zv::wltest::BareInput::start(sway->display(), &error);
    if (!recorder || !input) {
        std::fprintf(stderr, "clients: %s\n", error.c_str());
        return 2;
    }
    setenv("ZV_PLATFORM", "wlroots", 1);
    setenv("WAYLAND_DISPLAY", sway->display().c_str(), 1);
    unsetenv("SWAYSOCK");
    const std::uint32_t output = 0;  // no such id: the first output, the only one

    // The scene alone.
    double scenePerSecond = 0;
    {
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double sway0 = process_cpu_seconds(sway->pid());
        const auto start = Clock::now();
        {
            MovingPointer moving(*input);
            std::this_thread::sleep_for(phase);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        scenePerSecond = (cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway->pid()) -
                          sway0) / elapsed;
    }

    // The library at fps, the screen changing.
    Cost library;
    {
        MovingPointer moving(*input);
        FRAMES.store(0);
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double sway0 = process_cpu_seconds(sway->pid());
        const auto start = Clock::now();
        if (zv_start_capture(output, 0, 0, 0, fps, count_frame, nullptr) != 0) {
            std::fprintf(stderr, "zv_start_capture failed\n");
            return 2;
        }
        std::this_thread::sleep_for(phase);
        zv_stop_capture();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        library.frames = FRAMES.load();
        library.cpu = cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway->pid()) - sway0 -
                      scenePerSecond * elapsed;
    }

    // grim, as many screenshots at the same rate (each a process of its own, as grim is run).
    Cost grim;
    {
        MovingPointer moving(*input);
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double children0 = cpu_seconds(RUSAGE_CHILDREN);
        const double sway0 = process_cpu_seconds(sway->pid());
        const auto start = Clock::now();
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / fps));
        auto next = start;
        while (grim.frames < library.frames) {
            if (!run_grim(sway->display())) {
                std::fprintf(stderr, "grim failed (install it: ./dev setup does)\n");
                return 2;
            }
            ++grim.frames;
            next += interval;
            std::this_thread::sleep_until(next);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        grim.cpu = cpu_seconds(RUSAGE_CHILDREN) - children0 + cpu_seconds(RUSAGE_SELF) - self0 +
                   process_cpu_seconds(sway->pid()) - sway0 - scenePerSecond * elapsed;
    }

    // The library on a still screen, once it runs.
    double stillPerSecond = 0;
    long stillFrames = 0;
    {
        if (zv_start_capture(output, 0, 0, 0, fps, count_frame, nullptr) != 0) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        FRAMES.store(0);
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double sway0 = process_cpu_seconds(sway->pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(phase);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        stillPerSecond = (cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway->pid()) -
                          sway0) * 1e3 / elapsed;
        stillFrames = FRAMES.load();
        zv_stop_capture();
    }

    const double ratio = library.per_frame_ms() / grim.per_frame_ms();
    std::printf("1280x720 at %d fps, pointer moving (the scene alone costs %.1f ms CPU/s, taken "
                "out below)\n",
                fps, scenePerSecond * 1e3);
    std::printf("  library: %ld frames, %.3f ms CPU per frame (process + sway)\n", library.frames,
                library.per_frame_ms());
    std::printf("  grim:    %ld screenshots, %.3f ms CPU per screenshot (grim + sway)\n",
                grim.frames, grim.per_frame_ms());
    std::printf("  per frame: %.3fx grim (goal 1.3x)\n", ratio);
    std::printf("still screen: %ld frames, %.1f ms CPU/s (process + sway)\n", stillFrames,
                stillPerSecond);
    std::printf("goal %s\n", ratio <= 1.3 ? "met" : "NOT met");
    return 0;
}
