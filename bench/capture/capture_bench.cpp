// Per-frame cost of frame delivery (lock, packed copy from padded strides, callback, unlock)
// against one memcpy of the frame's bytes, both measured here so the ratio is fair; and how long
// a lone change of a still screen takes to reach the host, beside the same change reaching a
// bare stream output of the model.
#include <benchmark/benchmark.h>
#include <sck_world.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <future>
#include <string>
#include <vector>

#include "capture_interface.h"
#include "capture_log.h"
#include "capture_session.h"
#include "frame_geometry.h"
#include "report.h"

namespace {

using namespace zv::sck;
namespace sck_world = zv::sck_world;

struct Size {
    std::size_t width, height;
};
const Size SIZES[] = {{1920, 1080}, {3840, 2160}};

void sink_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t, std::int32_t,
                double) {
    *static_cast<std::uint8_t*>(ctx) ^= data[0];
}

void BM_Delivery(benchmark::State& state) {
    const Size size = SIZES[state.range(0)];
    sck_world::reset();
    sck_world::set_rendering(false);
    zv::set_capture_log_sink([](std::string_view) {});
    std::uint8_t seen = 0;
    auto session =
        zv::ZVCaptureSession::make(zv::make_screencapturekit_source(), sink_frame, &seen);
    if (session->start(1, 0, 0, 0, 60) != nullptr) {
        state.SkipWithError("start failed");
        return;
    }
    auto stream = sck_world::last_stream();
    sck_world::PixelBufferSpec layout;
    layout.width = size.width;
    layout.height = size.height;
    layout.lumaBytesPerRow = size.width + 64;  // padded rows, as capture surfaces have
    auto sample = sck_world::make_sample(sck_world::make_pixel_buffer(layout), CMTimeMake(1, 60));
    for (auto _ : state) {
        sck_world::deliver_now(stream, sample.get(), SCStreamOutputTypeScreen);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * size.width * size.height * 3 / 2));
    session->stop();
    zv::set_capture_log_sink(nullptr);
}

void BM_Memcpy(benchmark::State& state) {
    const Size size = SIZES[state.range(0)];
    const std::size_t length = size.width * size.height * 3 / 2;
    std::vector<std::uint8_t> src(length, 0x5A);
    std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[length]);
    for (auto _ : state) {
        std::memcpy(dst.get(), src.data(), length);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.get());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// The packed row copy alone, from the same padded planes: what delivery adds on top of it.
void BM_RowCopy(benchmark::State& state) {
    const Size size = SIZES[state.range(0)];
    sck_world::PixelBufferSpec layout;
    layout.width = size.width;
    layout.height = size.height;
    layout.lumaBytesPerRow = size.width + 64;
    auto pixels = sck_world::make_pixel_buffer(layout);
    const std::size_t length = size.width * size.height * 3 / 2;
    auto* dst = static_cast<std::uint8_t*>(::operator new (length, std::align_val_t{64}));
    for (auto _ : state) {
        zv::pack_plane_rows(dst, sck_world::plane_bytes(pixels.get(), 0), layout.lumaBytesPerRow,
                            size.width, size.height);
        zv::pack_plane_rows(dst + size.width * size.height, sck_world::plane_bytes(pixels.get(), 1),
                            layout.lumaBytesPerRow, size.width, size.height / 2);
        benchmark::ClobberMemory();
    }
    ::operator delete (dst, std::align_val_t{64});
}

// The library's whole handling of one idle sample (status read, skipped): what a static screen
// costs it per sample.
void BM_IdleSample(benchmark::State& state) {
    sck_world::reset();
    sck_world::set_rendering(false);
    zv::set_capture_log_sink([](std::string_view) {});
    std::uint8_t seen = 0;
    auto session =
        zv::ZVCaptureSession::make(zv::make_screencapturekit_source(), sink_frame, &seen);
    if (session->start(1, 0, 0, 0, 60) != nullptr) {
        state.SkipWithError("start failed");
        return;
    }
    auto stream = sck_world::last_stream();
    auto idle = sck_world::make_sample(nullptr, CMTimeMake(1, 60), true, SCFrameStatusIdle);
    for (auto _ : state) {
        sck_world::deliver_now(stream, idle.get(), SCStreamOutputTypeScreen);
        benchmark::ClobberMemory();
    }
    session->stop();
    zv::set_capture_log_sink(nullptr);
}

// Medians of interleaved repetitions: other work on the machine hits both sides alike.
BENCHMARK(BM_Delivery)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Memcpy)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_IdleSample)
    ->Unit(benchmark::kNanosecond)
    ->MinTime(0.2)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RowCopy)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Keeps the console output and remembers each benchmark's median time per iteration.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.aggregate_name == "median") {
                micros[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> micros;
};

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
    double cpu_per_second;  // process CPU seconds per wall second
    std::size_t idle, complete, frames;
};

// A real 60 fps capture of the default display, at its full size, for `seconds`; the process
// CPU includes the model's own rendering, so a moving picture is the baseline beside it.
Run capture_run(bool changing, double seconds) {
    sck_world::reset();
    sck_world::set_picture_changing(changing);
    zv::set_capture_log_sink([](std::string_view) {});
    std::atomic<std::size_t> frames{0};
    auto count = [](void* ctx, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                    double) { ++*static_cast<std::atomic<std::size_t>*>(ctx); };
    Run run{};
    if (zv_start_capture(1, 0, 0, 0, 60, count, &frames) != 0) return run;
    auto stream = sck_world::last_stream();
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = process_cpu_seconds() - cpu_start;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    zv_stop_capture();
    const auto sent = sck_world::sent(stream);
    run.cpu_per_second = cpu / wall;
    run.idle = sent.byStatus[SCFrameStatusIdle];
    run.complete = sent.byStatus[SCFrameStatusComplete];
    run.frames = frames.load();
    zv::set_capture_log_sink(nullptr);
    return run;
}

// Arrival times of pictures, from the library's frame callback or from a bare stream output.
class Arrivals final : public SCStreamOutput {
public:
    using Clock = std::chrono::steady_clock;

    static void frame(void* ctx, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                      double) {
        static_cast<Arrivals*>(ctx)->arrived();
    }
    void streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef sample,
                                     SCStreamOutputType) override {
        if (CMSampleBufferGetImageBuffer(sample) != nullptr) arrived();
    }
    // Waits for the picture after `count` of them; its arrival time, or none after 2 s.
    std::optional<Clock::time_point> wait_beyond(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(2), [&] { return times_.size() > count; })) {
            return std::nullopt;
        }
        return times_[count];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return times_.size();
    }

private:
    void arrived() {
        std::lock_guard lock(mutex_);
        times_.push_back(Clock::now());
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Clock::time_point> times_;
};

struct Latency {
    double median = 0, p90 = 0, worst = 0;  // milliseconds
    std::size_t changes = 0;
};

// `changes` lone changes of a still 1152x720 screen at `fps`, each after a quiet interval and
// a half; the delay from the change to the picture's arrival, through the library or (as the
// baseline) at a bare output of the model's stream.
Latency change_latency(std::int32_t fps, bool through_library, std::size_t changes) {
    sck_world::reset();
    sck_world::set_picture_changing(false);
    zv::set_capture_log_sink([](std::string_view) {});
    auto arrivals = std::make_shared<Arrivals>();
    std::shared_ptr<SCStream> bare;
    if (through_library) {
        if (zv_start_capture(1, 0, 1280, 720, fps, Arrivals::frame, arrivals.get()) != 0) return {};
    } else {
        SCStreamConfiguration configuration;
        configuration.setWidth(1152);
        configuration.setHeight(720);
        configuration.setMinimumFrameInterval(CMTimeMake(1, fps));
        configuration.setQueueDepth(5);
        configuration.setPixelFormat(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        bare = SCStream::initWithFilter(SCContentFilter::initWithDisplayExcludingWindows(
                                            std::make_shared<SCDisplay>(1, 1440, 900), {}),
                                        configuration, nullptr);
        NSErrorRef error;
        bare->addStreamOutput(arrivals, SCStreamOutputTypeScreen,
                              DispatchQueue::make("bench.samples", DispatchQoS::userInteractive),
                              &error);
        std::promise<void> started;
        bare->startCaptureWithCompletionHandler([&](NSErrorRef) { started.set_value(); });
        started.get_future().wait();
    }
    const auto quiet = std::chrono::duration<double>(1.5 / fps);
    std::vector<double> delays;
    if (arrivals->wait_beyond(0)) {  // the started picture
        for (std::size_t i = 0; i < changes; ++i) {
            std::this_thread::sleep_for(quiet);
            const std::size_t before = arrivals->count();
            const auto changed_at = std::chrono::steady_clock::now();
            sck_world::change_picture();
            auto at = arrivals->wait_beyond(before);
            if (!at) break;
            delays.push_back(std::chrono::duration<double, std::milli>(*at - changed_at).count());
        }
    }
    if (through_library) zv_stop_capture();
    bare.reset();
    zv::set_capture_log_sink(nullptr);
    Latency latency;
    latency.changes = delays.size();
    if (delays.empty()) return latency;
    std::sort(delays.begin(), delays.end());
    latency.median = delays[delays.size() / 2];
    latency.p90 = delays[delays.size() * 9 / 10];
    latency.worst = delays.back();
    return latency;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    for (int i = 0; i < 2; ++i) {
        const Size size = SIZES[i];
        const std::string arg = "/" + std::to_string(i);
        auto d = collector.micros.find("BM_Delivery" + arg);
        auto m = collector.micros.find("BM_Memcpy" + arg);
        if (d == collector.micros.end() || m == collector.micros.end()) continue;
        const double ratio = d->second / m->second;
        auto rows = collector.micros.find("BM_RowCopy" + arg);
        std::printf(
            "capture delivery %zux%zu (stride %zu): %.1f us/frame; memcpy of %zu bytes: "
            "%.1f us; ratio %.2fx\n",
            size.width, size.height, size.width + 64, d->second, size.width * size.height * 3 / 2,
            m->second, ratio);
        zv::bench::ratio("capture delivery " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " / memcpy",
                         ratio, zv::bench::Goal::AtMost, 1.1);
        if (rows != collector.micros.end()) {
            std::printf("  row copy alone from the same planes: %.1f us (%.2fx memcpy)\n",
                        rows->second, rows->second / m->second);
        }
    }
    auto idle = collector.micros.find("BM_IdleSample/");
    const Run still = capture_run(false, 2.0);
    const Run moving = capture_run(true, 2.0);
    if (idle != collector.micros.end()) {
        // micros holds nanoseconds for this one (its unit).
        std::printf(
            "static screen, 60 fps: %.0f ns of library CPU per idle sample, %.1f us per second "
            "at 60 samples/s\n",
            idle->second, idle->second * 60 / 1000.0);
    }
    std::printf(
        "  whole process (model rendering included), 2880x1800 (the default display's pixels) "
        "at 60 fps for 2 s: static %.2f%% "
        "of a core (%zu idle samples, %zu complete, %zu frames delivered) beside moving "
        "%.2f%% (%zu complete, %zu frames)\n",
        still.cpu_per_second * 100, still.idle, still.complete, still.frames,
        moving.cpu_per_second * 100, moving.complete, moving.frames);
    for (std::int32_t fps : {30, 60}) {
        const Latency library = change_latency(fps, true, 40);
        const Latency model = change_latency(fps, false, 40);
        std::printf(
            "lone change to the host at %d fps (interval %.1f ms), %zu changes: median %.2f ms, "
            "p90 %.2f, worst %.2f; the model's bare output: median %.2f ms, p90 %.2f, worst "
            "%.2f\n",
            fps, 1000.0 / fps, library.changes, library.median, library.p90, library.worst,
            model.median, model.p90, model.worst);
    }
    benchmark::Shutdown();
    return 0;  // figures are reported, not enforced: these machines are noisy
}
