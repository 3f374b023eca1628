// What a long paste costs before its first event goes out: the text cut into pieces of at most
// 20 UTF-16 units that end only between grapheme clusters. The baseline is the least any cut
// must do: walk the units once and keep surrogate pairs whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/mac/mac_events.h"

namespace {

enum Sample { LATIN, EMOJI, CJK };

// 64 KiB of UTF-8 of one kind: prose with accents, emoji with flags and ZWJ families, CJK.
const std::vector<UniChar>& sample(Sample kind) {
    static const std::vector<UniChar> SAMPLES[] = {
        [] {
            std::string s;
            while (s.size() < 65536) s += "Voilà, the naïve café's crème brûlée — déjà vu. ";
            return zv::mac::to_utf16(s);
        }(),
        [] {
            std::string s;
            while (s.size() < 65536) {
                s += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
                     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ok ";
            }
            return zv::mac::to_utf16(s);
        }(),
        [] {
            std::string s;
            while (s.size() < 65536) s += "远程控制会话已经开始，键盘输入已锁定。";
            return zv::mac::to_utf16(s);
        }(),
    };
    return SAMPLES[kind];
}

std::vector<std::size_t> pair_keeping_cut(const std::vector<UniChar>& units) {
    std::vector<std::size_t> pieces;
    std::size_t start = 0;
    do {
        std::size_t len = std::min<std::size_t>(zv::mac::MAX_TEXT_UNITS, units.size() - start);
        if (start + len < units.size() && len > 1) {
            const UniChar last = units[start + len - 1];
            if (last >= 0xD800 && last <= 0xDBFF) --len;
        }
        pieces.push_back(len);
        start += len;
    } while (start < units.size());
    return pieces;
}

void run(benchmark::State& state, bool clusters) {
    const std::vector<UniChar>& units = sample(static_cast<Sample>(state.range(0)));
    for (auto _ : state) {
        auto pieces = clusters ? zv::mac::text_piece_lengths(units) : pair_keeping_cut(units);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.counters["ns_per_unit"] = benchmark::Counter(
        static_cast<double>(units.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_baseline(benchmark::State& state) {
    run(state, false);
}
void BM_cluster_pieces(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_baseline)->Arg(LATIN)->Arg(EMOJI)->Arg(CJK);
BENCHMARK(BM_cluster_pieces)->Arg(LATIN)->Arg(EMOJI)->Arg(CJK);

}  // namespace

BENCHMARK_MAIN();
