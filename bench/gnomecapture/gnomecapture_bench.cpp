// What the GNOME capture source costs as a user feels it, beside floors from the same run on a
// private headless mutter whose screen changes all the time (a full-screen terminal printing):
// CPU per delivered frame, at 1280x720 and 1920x1080, for
//  - the library (zv_start_capture at 60 frames a second, NV12 frames to a callback),
//  - a bare PipeWire consumer of a stream of the same monitor that takes each buffer and gives
//    it back (the floor: what reading mutter's frames costs at all), and
//  - gst-launch-1.0 pipewiresrc ! videoconvert ! NV12 ! fakesink (the usual tool's price), as
//    the CPU of 150 buffers less that of 30, so its start-up is left out.
// Each measured consumer is a process of its own; the library's and the bare consumer's CPU is
// counted from their first frame. Three alternated rounds per size; ratios min/median/max with
// the load average. The bare consumer reads no pixel, so the library's remainder over it is the
// conversion to NV12; the goal is the library at or below gst-launch's CPU per frame, which
// converts too.
// Usage: gnomecapture-bench  (the modes "library" and "bare" are its own children)
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mutter.h"
#include "mutter_session.h"
#include "zv_screen_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto RUN_FOR = std::chrono::seconds(3);

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Frames after the first and the CPU they took, as a child reports it.
struct Measure {
    double cpu = 0;
    long frames = 0;
};

std::atomic<long> FRAMES{0};
std::atomic<double> FIRST_CPU{0};

void on_frame(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, double) {
    if (FRAMES.fetch_add(1) == 0) FIRST_CPU.store(own_cpu_seconds());
}

int run_library() {
    setenv("ZV_PLATFORM", "gnome", 1);
    if (zv_start_capture(1, 0, 0, 0, 60, on_frame, nullptr) != 0) return 1;
    std::this_thread::sleep_for(RUN_FOR);
    const double cpu = own_cpu_seconds() - FIRST_CPU.load();
    const long frames = FRAMES.load() - 1;
    zv_stop_capture();
    std::printf("result %f %ld\n", cpu, frames);
    return 0;
}

struct Bare {
    pw_stream* stream = nullptr;
    spa_hook listener{};
};

int run_bare() {
    std::string error;
    zv::mutter::BusPtr bus = zv::mutter::open_bus("", error);
    if (!bus) return 1;
    auto session = zv::mutter::Session::start(bus.get(), {"Meta-0"}, 1, true, error);
    if (!session) return 1;
    pw_init(nullptr, nullptr);
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) return 1;
    Bare bare;
    bare.stream =
        pw_stream_new(core, "bare", pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", nullptr));
    static pw_stream_events EVENTS{};
    EVENTS.version = PW_VERSION_STREAM_EVENTS;
    EVENTS.process = [](void* data) {
        auto* b = static_cast<Bare*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(b->stream)) {
            on_frame(nullptr, nullptr, 0, 0, 0, 0);
            pw_stream_queue_buffer(b->stream, buffer);
        }
    };
    EVENTS.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
        if (param == nullptr || id != SPA_PARAM_Format) return;
        std::uint8_t storage[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
        pw_stream_update_params(static_cast<Bare*>(data)->stream, params, 1);
    };
    pw_stream_add_listener(bare.stream, &bare.listener, &EVENTS, &bare);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_rectangle size = SPA_RECTANGLE(1280, 720), min = SPA_RECTANGLE(1, 1),
                        max = SPA_RECTANGLE(16384, 16384);
    const spa_fraction zero = SPA_FRACTION(0, 1), rate = SPA_FRACTION(60, 1),
                       top = SPA_FRACTION(1000, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min, &max),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&zero), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &zero, &top)))};
    pw_stream_connect(
        bare.stream, PW_DIRECTION_INPUT, session->streams().front().node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    const auto end = Clock::now() + RUN_FOR;
    pw_loop* l = pw_main_loop_get_loop(loop);
    pw_loop_enter(l);
    while (Clock::now() < end) pw_loop_iterate(l, 20);
    pw_loop_leave(l);
    std::printf("result %f %ld\n", own_cpu_seconds() - FIRST_CPU.load(), FRAMES.load() - 1);
    return 0;
}

Measure child(const char* self, const char* mode) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(self, self, mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, std::size_t(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    Measure m;
    // The library's status lines share the output; the figures are on the "result" line.
    const auto at = text.rfind("result ");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "result %lf %ld", &m.cpu, &m.frames);
    return m;
}

// CPU seconds of a gst-launch run that takes `buffers` buffers from `node`.
double gst_cpu(std::uint32_t node, int buffers) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string source = "path=" + std::to_string(node);
        const std::string count = "num-buffers=" + std::to_string(buffers);
        execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "pipewiresrc", source.c_str(),
               count.c_str(), "always-copy=false", "!", "videoconvert", "!",
               "video/x-raw,format=NV12", "!", "fakesink", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "library") == 0) return run_library();
    if (argc == 2 && std::strcmp(argv[1], "bare") == 0) return run_bare();
    bool met = true;
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        std::string error;
        auto mutter = zv::gnometest::Mutter::start({w, h, 0, 0, "us"}, &error);
        if (!mutter) {
            std::fprintf(stderr, "cannot start mutter: %s\n", error.c_str());
            return 1;
        }
        zv::gnometest::MutterEnvironment environment(*mutter);
        // The change: a full-screen terminal printing as fast as it can.
        const pid_t terminal = fork();
        if (terminal == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("LC_ALL", "C.UTF-8", 1);
            execlp("foot", "foot", "--fullscreen", "sh", "-c",
                   "while :; do cat /usr/share/common-licenses/GPL-3; done",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<double> vs_bare, vs_gst;
        for (int round = 0; round < 3; ++round) {
            const Measure ours = child(argv[0], "library");
            const Measure bare = child(argv[0], "bare");
            double gst = -1;
            {
                zv::mutter::BusPtr bus = zv::mutter::open_bus("", error);
                auto session =
                    bus ? zv::mutter::Session::start(bus.get(), {"Meta-0"}, 1, true, error)
                        : nullptr;
                if (session) {
                    const double small = gst_cpu(session->streams().front().node, 30);
                    const double large = gst_cpu(session->streams().front().node, 150);
                    if (small >= 0 && large >= 0) gst = (large - small) / 120;
                }
            }
            const double o = ours.frames > 0 ? ours.cpu / double(ours.frames) : -1;
            const double b = bare.frames > 0 ? bare.cpu / double(bare.frames) : -1;
            std::printf(
                "%dx%d round %d: library %.3f ms/frame (%ld frames), bare PipeWire "
                "consumer %.3f ms/frame (%ld frames), gst-launch %.3f ms/frame\n",
                w, h, round + 1, o * 1e3, ours.frames, b * 1e3, bare.frames, gst * 1e3);
            if (o > 0 && b > 0) vs_bare.push_back(o / b);
            if (o > 0 && gst > 0) vs_gst.push_back(o / gst);
        }
        kill(terminal, SIGKILL);
        waitpid(terminal, nullptr, 0);
        if (vs_bare.size() < 3) {
            std::printf("%dx%d: a round measured nothing\n", w, h);
            met = false;
            continue;
        }
        const auto [lo, hi] = std::minmax_element(vs_bare.begin(), vs_bare.end());
        std::printf("%dx%d library / bare consumer: min %.2f median %.2f max %.2f; load %s\n", w, h,
                    *lo, median(vs_bare), *hi, load_average().c_str());
        if (vs_gst.size() < 3) {
            std::printf("%dx%d: gst-launch measured nothing in a round\n", w, h);
            met = false;
            continue;
        }
        const auto [glo, ghi] = std::minmax_element(vs_gst.begin(), vs_gst.end());
        std::printf(
            "%dx%d library / gst-launch pipewiresrc: min %.2f median %.2f max %.2f "
            "(goal 1.0: %s)\n",
            w, h, *glo, median(vs_gst), *ghi, *ghi <= 1.0 ? "met" : "not met");
        met = met && *ghi <= 1.0;
    }
    return met ? 0 : 1;
}
