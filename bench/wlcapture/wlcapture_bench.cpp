// CPU per delivered frame of libZVScreenCapture on a headless sway (ZV_PLATFORM=wlroots),
// counted as the capturing process's CPU plus sway's, beside grim (the plainest screencopy
// client: one copy per run, written as PPM to nowhere) taking as many screenshots at the same
// rate, in one run, and beside a bare client that only makes the copies. The screen keeps
// changing: the pointer, drawn into the copies, moves every 10 ms; what that costs the bench
// process and sway alone is measured first and taken out of every figure. Then the library on
// a still screen. Then the window-count scenes: 1, 10, 100 and 1,000 floating windows of this
// process, excluded, one of them moved every 5 ms or all still, and the same count with the
// moving one shown by another process (not excluded), each beside its floor in the same run
// over alternated rounds: for a moving scene a bare client's copy plus the NV12 conversion per
// frame, for a still one the copy and the comparison with the last copy that a still screen
// cannot avoid, at the library's pace. An excluded window that moves changes the pixels under
// its black-out, so sway's tree is read for each of its frames; one of another process's moves
// without a read.
//
// usage: wlcapture_bench [seconds per phase, default 5] [fps, default 30]
//                        [--size WxH] [--rounds N] [--only pointer|scenes] [--windows N,N,...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <wayland-client.h>

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bare_input.h"
#include "crowd.h"
#include "recorder.h"
#include "cpu_time.h"
#include "report.h"
#include "sway.h"
#include "wlr-screencopy-unstable-v1-client.h"
#include "zv_screen_capture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zv::bench::cpu_seconds;
using zv::bench::process_cpu_seconds;

std::atomic<long> FRAMES{0};
// The presentation times of the frames counted, for the gaps between them (capture thread).
std::mutex STAMPS_LOCK;
std::vector<double> STAMPS;

void count_frame(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                 double timestamp) {
    FRAMES.fetch_add(1);
    std::lock_guard lock(STAMPS_LOCK);
    STAMPS.push_back(timestamp);
}

// Of the skipped slots of the last skipped_slots call, how many followed a frame shown in the
// second half of its slot (slots counted from the first frame): the next frame, held at least
// nearly an interval after it, then has only the next slot's second refresh left.
long LATE_BEFORE_SKIP = 0;

// How many frame slots the delivered frames skipped: gaps longer than 1.5 intervals, each
// counted as the slots it spans less one.
long skipped_slots(int fps) {
    std::lock_guard lock(STAMPS_LOCK);
    long skipped = 0;
    LATE_BEFORE_SKIP = 0;
    for (std::size_t i = 1; i < STAMPS.size(); ++i) {
        const double slots = (STAMPS[i] - STAMPS[i - 1]) * fps;
        if (slots <= 1.5) continue;
        const long lost = static_cast<long>(slots + 0.5) - 1;
        skipped += lost;
        const double phase = (STAMPS[i - 1] - STAMPS[0]) * fps;
        if (phase - static_cast<long>(phase) >= 0.35) LATE_BEFORE_SKIP += lost;
    }
    STAMPS.clear();
    return skipped;
}

// Moves the pointer every 10 ms (more than once a frame at 30 fps, cheap enough to take out) while
// it lives.
class MovingPointer {
public:
    explicit MovingPointer(zv::wltest::BareInput& input) : input_(input) {
        thread_ = std::thread([this] {
            for (std::uint32_t i = 0; !stop_.load(); ++i) {
                input_.move(100 + i % 800, 100 + (i * 7) % 500, 1280, 720);
                (void)input_.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// The protocol calls alone: one screencopy copy into shared memory per frame at the same rate,
// nothing converted or compared. Not a floor a user meets (grim is), but the part of the cost
// that is the compositor's and the protocol's.
class BareCopier {
public:
    static std::unique_ptr<BareCopier> connect(const std::string& display) {
        std::unique_ptr<BareCopier> self(new BareCopier());
        self->display_ = wl_display_connect(display.c_str());
        if (self->display_ == nullptr) return nullptr;
        wl_registry* registry = wl_display_get_registry(self->display_);
        static const wl_registry_listener LISTENER = {
            [](void* data, wl_registry* r, std::uint32_t name, const char* interface,
               std::uint32_t) {
                auto* c = static_cast<BareCopier*>(data);
                const std::string i = interface;
                if (i == "wl_shm") {
                    c->shm_ = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
                } else if (i == "zwlr_screencopy_manager_v1") {
                    c->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
                        wl_registry_bind(r, name, &zwlr_screencopy_manager_v1_interface, 3));
                } else if (i == "wl_output" && c->output_ == nullptr) {
                    c->output_ =
                        static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1));
                }
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(registry, &LISTENER, self.get());
        wl_display_roundtrip(self->display_);
        wl_registry_destroy(registry);
        if (!self->shm_ || !self->manager_ || !self->output_) return nullptr;
        return self;
    }
    ~BareCopier() {
        if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
        if (data_ != nullptr) munmap(data_, size_);
        wl_display_disconnect(display_);
    }

    bool copy_once() {
        zwlr_screencopy_frame_v1* frame =
            zwlr_screencopy_manager_v1_capture_output(manager_, 1, output_);
        static const zwlr_screencopy_frame_v1_listener LISTENER = {
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
               std::uint32_t height, std::uint32_t stride) {
                auto* c = static_cast<BareCopier*>(data);
                c->format_ = format;
                c->width_ = static_cast<int>(width);
                c->height_ = static_cast<int>(height);
                c->stride_ = static_cast<int>(stride);
            },
            [](void*, zwlr_screencopy_frame_v1*, std::uint32_t) {},
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
                static_cast<BareCopier*>(data)->state_ = 1;
            },
            [](void* data, zwlr_screencopy_frame_v1*) {
                static_cast<BareCopier*>(data)->state_ = -1;
            },
            [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {},
            [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
            [](void* data, zwlr_screencopy_frame_v1*) {
                static_cast<BareCopier*>(data)->offered_ = true;
            },
        };
        state_ = 0;
        offered_ = false;
        zwlr_screencopy_frame_v1_add_listener(frame, &LISTENER, this);
        while (!offered_ && state_ == 0) {
            if (wl_display_dispatch(display_) < 0) return false;
        }
        if (buffer_ == nullptr) {
            size_ = static_cast<std::size_t>(stride_) * height_;
            const int fd = memfd_create("bare", MFD_CLOEXEC);
            if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) return false;
            data_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size_));
            buffer_ = wl_shm_pool_create_buffer(pool, 0, width_, height_, stride_, format_);
            wl_shm_pool_destroy(pool);
            close(fd);
        }
        zwlr_screencopy_frame_v1_copy(frame, buffer_);
        while (state_ == 0) {
            if (wl_display_dispatch(display_) < 0) return false;
        }
        zwlr_screencopy_frame_v1_destroy(frame);
        return state_ == 1;
    }

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
    std::size_t size() const { return size_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }

private:
    BareCopier() = default;
    wl_display* display_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_screencopy_manager_v1* manager_ = nullptr;
    wl_output* output_ = nullptr;
    wl_buffer* buffer_ = nullptr;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t format_ = 0;
    int width_ = 0, height_ = 0, stride_ = 0;
    int state_ = 0;
    bool offered_ = false;
};

}  // namespace

// The pointer scene: the library beside grim and the bare copies, then a still screen.
int pointer_section(zv::wltest::Sway& sway, zv::wltest::BareInput& input, double seconds, int fps,
                    const char* size) {
    const auto phase =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const std::uint32_t output = 0;  // no such id: the first output, the only one
    unsetenv("SWAYSOCK");
    // The scene alone.
    double scene_per_second = 0;
    {
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double sway0 = process_cpu_seconds(sway.pid());
        const auto start = Clock::now();
        {
            MovingPointer moving(input);
            std::this_thread::sleep_for(phase);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        scene_per_second =
            (cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway.pid()) - sway0) / elapsed;
    }

    // The library at fps, the screen changing.
    Cost library;
    long library_skipped = 0;
    long library_late_before = 0;  // of those, after a frame late in its slot
    {
        {
            std::lock_guard lock(STAMPS_LOCK);
            STAMPS.clear();
        }
        MovingPointer moving(input);
        FRAMES.store(0);
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double sway0 = process_cpu_seconds(sway.pid());
        const auto start = Clock::now();
        if (zv_start_capture(output, 0, 0, 0, fps, count_frame, nullptr) != 0) {
            std::fprintf(stderr, "zv_start_capture failed\n");
            return 2;
        }
        std::this_thread::sleep_for(phase);
        zv_stop_capture();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        library.frames = FRAMES.load();
        library_skipped = skipped_slots(fps);
        library_late_before = LATE_BEFORE_SKIP;
        library.cpu = cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway.pid()) - sway0 -
                      scene_per_second * elapsed;
    }

    // grim, as many screenshots at the same rate (each a process of its own, as grim is run).
    Cost grim;
    {
        MovingPointer moving(input);
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double children0 = cpu_seconds(RUSAGE_CHILDREN);
        const double sway0 = process_cpu_seconds(sway.pid());
        const auto start = Clock::now();
        const auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        auto next = start;
        while (grim.frames < library.frames) {
            if (!run_grim(sway.display())) {
                std::fprintf(stderr, "grim failed (install it: ./dev setup does)\n");
                return 2;
            }
            ++grim.frames;
            next += interval;
            std::this_thread::sleep_until(next);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        grim.cpu = cpu_seconds(RUSAGE_CHILDREN) - children0 + cpu_seconds(RUSAGE_SELF) - self0 +
                   process_cpu_seconds(sway.pid()) - sway0 - scene_per_second * elapsed;
    }

    // The protocol calls alone, as many copies at the same rate.
    Cost bare;
    {
        auto copier = BareCopier::connect(sway.display());
        if (!copier) {
            std::fprintf(stderr, "bare screencopy client failed to connect\n");
            return 2;
        }
        MovingPointer moving(input);
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double sway0 = process_cpu_seconds(sway.pid());
        const auto start = Clock::now();
        const auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        auto next = start;
        while (bare.frames < library.frames && copier->copy_once()) {
            ++bare.frames;
            next += interval;
            std::this_thread::sleep_until(next);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        bare.cpu = cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway.pid()) - sway0 -
                   scene_per_second * elapsed;
    }

    // The library on a still screen, once it runs.
    double still_per_second = 0;
    long still_frames = 0;
    {
        if (zv_start_capture(output, 0, 0, 0, fps, count_frame, nullptr) != 0) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        FRAMES.store(0);
        const double self0 = cpu_seconds(RUSAGE_SELF);
        const double sway0 = process_cpu_seconds(sway.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(phase);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        still_per_second =
            (cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway.pid()) - sway0) * 1e3 /
            elapsed;
        still_frames = FRAMES.load();
        zv_stop_capture();
    }

    const double ratio = library.per_frame_ms() / grim.per_frame_ms();
    std::printf(
        "%s at %d fps, pointer moving (the scene alone costs %.1f ms CPU/s, taken "
        "out below)\n",
        size, fps, scene_per_second * 1e3);
    std::printf(
        "  library: %ld frames of %.0f asked, %.3f ms CPU per frame (process + sway); "
        "%ld slots skipped between frames, %ld after a frame in the second half of its slot\n",
        library.frames, seconds * fps, library.per_frame_ms(), library_skipped,
        library_late_before);
    std::printf("  grim:    %ld screenshots, %.3f ms CPU per screenshot (grim + sway)\n",
                grim.frames, grim.per_frame_ms());
    std::printf(
        "  bare screencopy client (copies only, same calls): %ld copies, %.3f ms CPU per "
        "copy\n",
        bare.frames, bare.per_frame_ms());
    zv::bench::ratio("per frame, library / grim", ratio, zv::bench::Goal::AtMost, 1.3);
    zv::bench::ratio("per frame, library / bare screencopy copies",
                     library.per_frame_ms() / bare.per_frame_ms());
    std::printf("still screen: %ld frames, %.1f ms CPU/s (process + sway)\n", still_frames,
                still_per_second);
    return 0;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// CPU seconds of this process and sway while `work` runs, and how long it ran.
template <typename Work>
std::pair<double, double> cpu_during(const zv::wltest::Sway& sway, Work&& work) {
    const double self0 = cpu_seconds(RUSAGE_SELF);
    const double sway0 = process_cpu_seconds(sway.pid());
    const auto start = Clock::now();
    work();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return {cpu_seconds(RUSAGE_SELF) - self0 + process_cpu_seconds(sway.pid()) - sway0, elapsed};
}

// The moving window of the crowd, shown by a child process of its own (this program run with
// --moving-window), so that it is not excluded.
class OtherProcessWindow {
public:
    static std::unique_ptr<OtherProcessWindow> start(const zv::wltest::Sway& sway) {
        int to_child[2];
        int from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        const std::string self = "/proc/self/exe";
        char* argv[] = {const_cast<char*>("wlcapture_bench"), const_cast<char*>("--moving-window"),
                        const_cast<char*>(sway.display().c_str()),
                        const_cast<char*>(sway.ipc_socket().c_str()), nullptr};
        std::unique_ptr<OtherProcessWindow> child(new OtherProcessWindow());
        const int spawned =
            posix_spawn(&child->pid_, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        child->to_child_ = to_child[1];
        char ready = 0;
        const bool ok = spawned == 0 && read(from_child[0], &ready, 1) == 1 && ready == 'r';
        close(from_child[0]);
        if (!ok) return nullptr;
        return child;
    }
    ~OtherProcessWindow() {
        close(to_child_);  // the child ends when its input does
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }

private:
    OtherProcessWindow() = default;
    pid_t pid_ = -1;
    int to_child_ = -1;
};

// The child's side: one moving crowd window until its input ends.
int moving_window_child(const std::string& display, const std::string& sway_socket) {
    std::string error;
    auto crowd = zv::bench::Crowd::start(display, sway_socket, 1, &error);
    if (!crowd) {
        std::fprintf(stderr, "moving window: %s\n", error.c_str());
        return 2;
    }
    if (write(1, "r", 1) != 1) return 2;
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    return 0;
}

// The window-count scenes, each over `rounds` alternated rounds beside its floor.
int scenes_section(zv::wltest::Sway& sway, double seconds, int fps, int rounds,
                   const std::vector<int>& counts) {
    const auto phase =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    // The library's pause after a copy that showed nothing new (its copy pacer's still poll).
    const auto still_poll = std::chrono::milliseconds(16);
    setenv("SWAYSOCK", sway.ipc_socket().c_str(), 1);
    auto copier = BareCopier::connect(sway.display());
    if (!copier) {
        std::fprintf(stderr, "bare screencopy client failed to connect\n");
        return 2;
    }
    std::printf(
        "window-count scenes at %d fps, %d rounds of %.1f s, this process's windows "
        "excluded; ratio = library / floor (CPU of process + sway, scene taken out)\n",
        fps, rounds, seconds);
    // One scene, `rounds` alternated rounds, with the windows now present; `label` names it.
    const auto scene = [&](int count, bool moving, const std::string& label) {
        std::vector<double> ratios;
        std::vector<double> library_frames;
        std::vector<double> floor_frames;
        std::vector<double> library_skipped;  // slots skipped between the library's frames
        std::vector<double> late_before;      // of those, after a frame late in its slot
        std::vector<double> start_slots;      // slots spent in zv_start_capture
        for (int round = 0; round < rounds; ++round) {
            std::unique_ptr<zv::bench::CrowdMover> mover;
            if (moving) mover = std::make_unique<zv::bench::CrowdMover>(sway.ipc_socket());
            const auto [sceneCpu, sceneTime] =
                cpu_during(sway, [&] { std::this_thread::sleep_for(phase); });
            const double scene_per_second = sceneCpu / sceneTime;
            double library = 0;
            double floor = 0;
            long library_count = 0;
            long floor_count = 0;
            const auto run_library = [&] {
                FRAMES.store(0);
                (void)skipped_slots(fps);
                double started = 0;  // how long the start took, as slots
                const auto [cpu, time] = cpu_during(sway, [&] {
                    const auto asked = Clock::now();
                    if (zv_start_capture(0, static_cast<std::int32_t>(getpid()), 0, 0, fps,
                                         count_frame, nullptr) != 0) {
                        return;
                    }
                    started = std::chrono::duration<double>(Clock::now() - asked).count() * fps;
                    std::this_thread::sleep_for(phase);
                    zv_stop_capture();
                });
                library_count = FRAMES.load();
                library_skipped.push_back(static_cast<double>(skipped_slots(fps)));
                late_before.push_back(static_cast<double>(LATE_BEFORE_SKIP));
                start_slots.push_back(started);
                library = cpu - scene_per_second * time;
            };
            const auto run_floor = [&] {
                std::vector<std::uint8_t> last;
                std::vector<std::uint8_t> nv12;
                const auto [cpu, time] = cpu_during(sway, [&] {
                    const auto start = Clock::now();
                    auto next = start;
                    while (Clock::now() - start < phase && copier->copy_once()) {
                        if (moving) {
                            const int w = copier->width() & ~1;
                            const int h = copier->height() & ~1;
                            nv12.resize(static_cast<std::size_t>(w) * h * 3 / 2);
                            libyuv::ARGBToNV12(copier->data(), copier->stride(), nv12.data(), w,
                                               nv12.data() + static_cast<std::size_t>(w) * h, w, w,
                                               h);
                            ++floor_count;
                            next += interval;
                            std::this_thread::sleep_until(next);
                        } else {
                            const bool same =
                                last.size() == copier->size() &&
                                std::memcmp(last.data(), copier->data(), last.size()) == 0;
                            if (!same) last.assign(copier->data(), copier->data() + copier->size());
                            ++floor_count;
                            std::this_thread::sleep_for(still_poll);
                        }
                    }
                });
                floor = cpu - scene_per_second * time;
            };
            if (round % 2 == 0) {
                run_library();
                run_floor();
            } else {
                run_floor();
                run_library();
            }
            // Moving: CPU per frame against the floor's per frame; still: CPU per second.
            const double ratio = moving ? (library_count > 0 && floor_count > 0
                                               ? (library / library_count) / (floor / floor_count)
                                               : 0)
                                        : library / floor;
            ratios.push_back(ratio);
            const std::string scene = std::to_string(count) + " windows " + label;
            if (moving) {
                zv::bench::ratio(scene + ", CPU per frame, library / floor", ratio);
                zv::bench::ratio(
                    scene + ", frames, library / floor",
                    floor_count > 0 ? static_cast<double>(library_count) / floor_count : 0,
                    zv::bench::Goal::AtLeast, 1.0);
            } else {
                zv::bench::ratio(scene + ", CPU per second, library / copy and compare", ratio,
                                 zv::bench::Goal::AtMost, 1.1);
            }
            library_frames.push_back(static_cast<double>(library_count));
            floor_frames.push_back(static_cast<double>(floor_count));
        }
        // The verdicts come from bench/support/rounds, over the ratio lines above.
        const double worst = *std::max_element(ratios.begin(), ratios.end());
        const auto spread = [](const std::vector<double>& v) {
            char text[64];
            std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f",
                          *std::min_element(v.begin(), v.end()), median_of(v),
                          *std::max_element(v.begin(), v.end()));
            return std::string(text);
        };
        std::printf(
            "  %4d windows %s: ratio min/median/max %.2f/%.2f/%.2fx; frames "
            "library %s, %s %s of %.0f asked; load %.1f\n",
            count, label.c_str(), *std::min_element(ratios.begin(), ratios.end()),
            median_of(ratios), worst, spread(library_frames).c_str(),
            moving ? "floor" : "floor copies", spread(floor_frames).c_str(), seconds * fps,
            load_average());
        if (moving) {
            std::printf(
                "        library slots skipped between frames %s (after a frame in the second "
                "half of its slot: %s), spent starting %.1f (median)\n",
                spread(library_skipped).c_str(), spread(late_before).c_str(),
                median_of(start_slots));
        }
        std::fflush(stdout);
    };
    for (const int count : counts) {
        std::string error;
        {
            auto crowd = zv::bench::Crowd::start(sway.display(), sway.ipc_socket(), count, &error);
            if (!crowd) {
                std::fprintf(stderr, "crowd of %d: %s\n", count, error.c_str());
                return 2;
            }
            scene(count, true, "moving");
            scene(count, false, "still");
        }
        if (count < 2) continue;
        // The moving window another process's: the excluded windows all still.
        auto crowd =
            zv::bench::Crowd::start(sway.display(), sway.ipc_socket(), count - 1, &error, false);
        auto other = OtherProcessWindow::start(sway);
        if (!crowd || !other) {
            std::fprintf(stderr, "crowd of %d with another process's window failed\n", count);
            return 2;
        }
        scene(count, true, "moving, another process's");
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--moving-window") {
        return moving_window_child(argv[2], argv[3]);
    }
    double seconds = 5.0;
    int fps = 30;
    int width = 1280;
    int height = 720;
    // Under bench/support/rounds every run is one round of its own.
    int rounds = std::getenv("ZV_BENCH_ROUND") != nullptr ? 1 : 3;
    std::string only;
    std::vector<int> counts = {1, 10, 100, 1000};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--windows" && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                counts.push_back(std::atoi(item.c_str()));
        } else if (positional == 0) {
            seconds = std::atof(argv[i]);
            ++positional;
        } else {
            fps = std::atoi(argv[i]);
        }
    }
    std::string error;
    auto sway = zv::wltest::Sway::start({width, height}, &error);
    if (!sway) {
        std::fprintf(stderr, "sway: %s\n", error.c_str());
        return 2;
    }
    setenv("ZV_PLATFORM", "wlroots", 1);
    setenv("WAYLAND_DISPLAY", sway->display().c_str(), 1);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (only != "scenes") {
        auto recorder = zv::wltest::Recorder::start(sway->display(), &error);
        auto input = zv::wltest::BareInput::start(sway->display(), &error);
        if (!recorder || !input) {
            std::fprintf(stderr, "clients: %s\n", error.c_str());
            return 2;
        }
        const int rc = pointer_section(*sway, *input, seconds, fps, size.c_str());
        if (rc != 0 || only == "pointer") return rc;
    }
    return scenes_section(*sway, seconds, fps, rounds, counts);
}
