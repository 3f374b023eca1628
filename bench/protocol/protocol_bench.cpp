// Request decoding against the JSON reader's bare validation of the same bytes (its push
// parser with a handler that does nothing), and reply encoding against copying the finished
// frame. Pairs are named decode/<case> and validate/<case>, encode/<case> and copy/<case>.
#include <benchmark/benchmark.h>

#include <boost/json/basic_parser_impl.hpp>

#include <cstring>
#include <limits>
#include <string>

#include "frame.h"
#include "protocol.h"

namespace {

namespace json = boost::json;

struct NullHandler {
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t, json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }
    bool on_object_end(std::size_t, json::error_code&) { return true; }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

const std::string MOUSE_MOVE =
    R"({"type":"mouse_move","seq":1042,"x":0.4817,"y":0.73125,"mods":0})";
const std::string MOUSE_BUTTON =
    R"({"type":"mouse_button","seq":1043,"button":"left","action":"down","x":0.4817,"y":0.73125,"mods":0})";
const std::string KEY_DOWN = R"({"type":"key_down","seq":1044,"key":"a","mods":4})";
const std::string STATE_SYNC =
    R"({"type":"state_sync","seq":1045,"pressed_keys":["ctrl","shift","a","s","d","f","arrow_up","f5","space","7"],"mods":5})";
const std::string TEXT_64K = [] {
    std::string chars;
    while (chars.size() < 65536) chars += "The quick brown fox jumps over the lazy dog. ";
    chars.resize(65536);
    return R"({"type":"text","seq":1046,"chars":")" + chars + R"("})";
}();

void decode(benchmark::State& state, const std::string* body) {
    for (auto _ : state) {
        auto result = zv::decode_inbound(*body);
        benchmark::DoNotOptimize(result);
        if (result.index() != 0) state.SkipWithError("decoding failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size()));
}

void validate(benchmark::State& state, const std::string* body) {
    json::parse_options options;
    options.max_depth = zv::MAX_JSON_DEPTH;
    for (auto _ : state) {
        json::basic_parser<NullHandler> parser(options);
        json::error_code ec;
        const std::size_t used = parser.write_some(false, body->data(), body->size(), ec);
        benchmark::DoNotOptimize(used);
        if (ec || used != body->size()) state.SkipWithError("validation failed");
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
