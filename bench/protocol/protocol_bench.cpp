// The protocol's share of a request's cost, for orientation beside a round trip of tens of
// microseconds: request decoding beside the JSON reader's bare validation of the same bytes
// (its push parser with a handler that does nothing), and reply encoding beside copying the
// finished frame. Pairs are named decode/<case> and validate/<case>, encode/<case> and
// copy/<case>.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "protocol/frame.h"
#include "protocol/request_decoder.h"
#include "samples.h"

namespace {

using namespace zv::bench;

void decode(benchmark::State& state, const std::string* body) {
    for (auto _ : state) {
        auto result = zv::decode_inbound(*body);
        benchmark::DoNotOptimize(result);
        if (result.index() != 0) state.SkipWithError("decoding failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size()));
}

void validate(benchmark::State& state, const std::string* body) {
    for (auto _ : state) {
        const bool valid = zv::bench::validate(*body);
        benchmark::DoNotOptimize(valid);
        if (!valid) state.SkipWithError("validation failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size()));
}

void encode_inject_status(benchmark::State& state) {
    const zv::Outbound reply = zv::outbound::InjectStatus{1043, zv::InjectStatus::Ok};
    for (auto _ : state) {
        auto frame = zv::encode_frame(reply);
        benchmark::DoNotOptimize(frame.data());
    }
}

// The floor for any frame encoder: one exactly sized buffer filled with the finished bytes.
void copy_inject_status(benchmark::State& state) {
    const auto finished = zv::encode_frame(zv::outbound::InjectStatus{1043, zv::InjectStatus::Ok});
    for (auto _ : state) {
        std::vector<std::uint8_t> frame(finished.size());
        std::memcpy(frame.data(), finished.data(), finished.size());
        benchmark::DoNotOptimize(frame.data());
    }
}

void encode_display_layout(benchmark::State& state) {
    const zv::Outbound reply = zv::outbound::DisplayLayout{
        zv::DisplayLayout{3,
                          {zv::DisplayInfo{1, zv::Rect{0, 0, 1440, 900}, 2},
                           zv::DisplayInfo{2, zv::Rect{1440, -120.5, 2560, 1440}, 1}}}};
    for (auto _ : state) {
        auto frame = zv::encode_frame(reply);
        benchmark::DoNotOptimize(frame.data());
    }
}

void copy_display_layout(benchmark::State& state) {
    const auto finished = zv::encode_frame(zv::outbound::DisplayLayout{
        zv::DisplayLayout{3,
                          {zv::DisplayInfo{1, zv::Rect{0, 0, 1440, 900}, 2},
                           zv::DisplayInfo{2, zv::Rect{1440, -120.5, 2560, 1440}, 1}}}});
    for (auto _ : state) {
        std::vector<std::uint8_t> frame(finished.size());
        std::memcpy(frame.data(), finished.data(), finished.size());
        benchmark::DoNotOptimize(frame.data());
    }
}

#define ZV_DECODE_PAIR(name, body)                                 \
    BENCHMARK_CAPTURE(decode, name, &body)->Name("decode/" #name); \
    BENCHMARK_CAPTURE(validate, name, &body)->Name("validate/" #name)

ZV_DECODE_PAIR(mouse_move, MOUSE_MOVE);
ZV_DECODE_PAIR(mouse_button, MOUSE_BUTTON);
ZV_DECODE_PAIR(key_down, KEY_DOWN);
ZV_DECODE_PAIR(state_sync_10_keys, STATE_SYNC);
ZV_DECODE_PAIR(text_64k, TEXT_64K);
BENCHMARK(encode_inject_status)->Name("encode/inject_status");
BENCHMARK(copy_inject_status)->Name("copy/inject_status");
BENCHMARK(encode_display_layout)->Name("encode/display_layout_2");
BENCHMARK(copy_display_layout)->Name("copy/display_layout_2");

}  // namespace

BENCHMARK_MAIN();
