// Arbitrary bytes as one request body, decoded by the decoder and by the earlier one kept in
// reference/: both must give the same request, or the same fault text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "protocol/request_decoder.h"
#include "reference/reference_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto decoded = zv::decode_inbound(body);
    const auto expected = zv::reference::decode_inbound(body);
    if (decoded.index() != expected.index()) std::abort();
    if (decoded.index() == 0) {
        const auto& a = std::get<zv::Inbound>(decoded);
        const auto& b = std::get<zv::Inbound>(expected);
        if (a != b) std::abort();
        // Doubles must agree bit for bit (the request's equality takes -0.0 == 0.0).
        const auto bits = [](const zv::Inbound& m, double(&out)[2]) {
            out[0] = out[1] = 0;
            std::visit(
                [&](const auto& r) {
                    if constexpr (requires { r.x; }) {
                        out[0] = r.x;
                        out[1] = r.y;
                    }
                },
                m);
        };
        double x[2], y[2];
        bits(a, x);
        bits(b, y);
        if (std::memcmp(x, y, sizeof x) != 0) std::abort();
    } else if (std::get<zv::DecodeError>(decoded) != std::get<zv::DecodeError>(expected)) {
        std::abort();
    }
    return 0;
}
