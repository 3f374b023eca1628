// Per-frame cost of frame delivery (lock, packed copy from padded strides, callback, unlock)
// against one memcpy of the frame's bytes, both measured here so the ratio is fair.
#include <benchmark/benchmark.h>
#include <sck_world.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capture_log.h"
#include "capture_session.h"
#include "frame_geometry.h"

namespace {

struct Size {
    std::size_t width, height;
};
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

void sink_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t, std::int32_t,
                double) {
    *static_cast<std::uint8_t*>(ctx) ^= data[0];
}

void BM_Delivery(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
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
    const Size size = kSizes[state.range(0)];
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
    const Size size = kSizes[state.range(0)];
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    for (int i = 0; i < 2; ++i) {
        const Size size = kSizes[i];
        const std::string arg = "/" + std::to_string(i);
        auto d = collector.micros.find("BM_Delivery" + arg);
        auto m = collector.micros.find("BM_Memcpy" + arg);
        if (d == collector.micros.end() || m == collector.micros.end()) continue;
        const double ratio = d->second / m->second;
        auto rows = collector.micros.find("BM_RowCopy" + arg);
        std::printf(
            "capture delivery %zux%zu (stride %zu): %.1f us/frame; memcpy of %zu bytes: "
            "%.1f us; ratio %.2fx (goal <= 1.10x)\n",
            size.width, size.height, size.width + 64, d->second, size.width * size.height * 3 / 2,
            m->second, ratio);
        if (rows != collector.micros.end()) {
            std::printf("  row copy alone from the same planes: %.1f us (%.2fx memcpy)\n",
                        rows->second, rows->second / m->second);
        }
    }
    benchmark::Shutdown();
    return 0;  // figures are reported, not enforced: these machines are noisy
}
