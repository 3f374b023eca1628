// Runs one sample request through the decoder or the bare validation a given number of times,
// for instruction counts under callgrind (see ./count), which are steady where timings on a
// shared machine are not.
//   bench_protocol_count decode|general|validate <sample> <times>
// (general: the general parser alone, without the shortcut for flat compact objects)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/request_decoder.h"
#include "samples.h"

namespace {

[[gnu::noinline]] bool decode_once(const std::string& body) {
    const auto result = zv::decode_inbound(body);
    return result.index() == 0;
}

[[gnu::noinline]] bool general_once(const std::string& body) {
    const auto result = zv::decode_inbound_general(body);
    return result.index() == 0;
}

[[gnu::noinline]] bool validate_once(const std::string& body) {
    return zv::bench::validate(body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s decode|general|validate <sample> <times>\n", argv[0]);
        return 2;
    }
    const std::string_view mode = argv[1];
    const std::string* body = nullptr;
    for (const auto& sample : zv::bench::SAMPLES) {
        if (std::strcmp(sample.name, argv[2]) == 0) body = sample.body;
    }
    if (body == nullptr || (mode != "decode" && mode != "general" && mode != "validate")) {
        std::fprintf(stderr, "%s: unknown mode or sample\n", argv[0]);
        return 2;
    }
    const long times = std::atol(argv[3]);
    for (long i = 0; i < times; ++i) {
        const bool ok = mode == "decode"    ? decode_once(*body)
                        : mode == "general" ? general_once(*body)
                                            : validate_once(*body);
        if (!ok) return 1;
    }
    return 0;
}
