// Compact JSON writer for replies. The output form is fixed byte for byte, so it is our own:
// members in declaration order, no whitespace, shortest round-trip doubles.
#include "protocol/reply_encoder.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "protocol/number_text.h"

namespace zv {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// Nonzero for bytes that need escaping: the letter of the short escape, or 'u' for \u00xx.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr std::array<char, 256> ESCAPE = make_escape_table();

void append_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

void append_bool(std::string& out, bool value) {
    out.append(value ? "true" : "false");
}

// `key` is a literal such as ,"seq": so each member costs one append.
template <std::size_t N>
void lit(std::string& out, const char (&key)[N]) {
    out.append(key, N - 1);
}

void append_rect(std::string& out, const Rect& rect) {
    lit(out, "{\"left\":");
    append_json_double(out, rect.left);
    lit(out, ",\"top\":");
    append_json_double(out, rect.top);
    lit(out, ",\"width\":");
    append_json_double(out, rect.width);
    lit(out, ",\"height\":");
    append_json_double(out, rect.height);
    out.push_back('}');
}

void append_layout(std::string& out, const zv::DisplayLayout& layout) {
    lit(out, "{\"generation\":");
    append_uint(out, layout.generation);
    lit(out, ",\"displays\":[");
    bool first = true;
    for (const DisplayInfo& display : layout.displays) {
        if (!first) out.push_back(',');
        first = false;
        lit(out, "{\"id\":");
        append_uint(out, display.id);
        lit(out, ",\"bounds\":");
        append_rect(out, display.bounds);
        lit(out, ",\"scale\":");
        append_json_double(out, display.scale);
        out.push_back('}');
    }
    lit(out, "]}");
}

struct Encoder {
    std::string& out;

    void operator()(const outbound::HelloOk& m) const {
        lit(out, "{\"type\":\"hello_ok\",\"proto\":");
        append_uint(out, m.proto);
        lit(out, ",\"helper_version\":");
        append_json_string(out, m.helper_version);
        lit(out, ",\"platform\":");
        append_json_string(out, m.platform);
        lit(out, ",\"permission\":{\"accessibility\":");
        append_bool(out, m.permission.accessibility);
        lit(out, "}}");
    }
    void operator()(const outbound::SessionStarted& m) const {
        lit(out, "{\"type\":\"session_started\",\"seq\":");
        append_uint(out, m.seq);
        lit(out, ",\"layout\":");
        append_layout(out, m.layout);
        out.push_back('}');
    }
    void operator()(const outbound::SessionError& m) const {
        lit(out, "{\"type\":\"session_error\",\"seq\":");
        append_uint(out, m.seq);
        lit(out, ",\"code\":");
        append_json_string(out, m.code);
        lit(out, ",\"message\":");
        append_json_string(out, m.message);
        out.push_back('}');
    }
    void operator()(const outbound::SessionRevoked& m) const {
        lit(out, "{\"type\":\"session_revoked\",\"reason\":");
        append_json_string(out, m.reason);
        out.push_back('}');
    }
    void operator()(const outbound::DisplayLayout& m) const {
        lit(out, "{\"type\":\"display_layout\",\"layout\":");
        append_layout(out, m.layout);
        out.push_back('}');
    }
    void operator()(const outbound::InjectStatus& m) const {
        lit(out, "{\"type\":\"inject_status\",\"seq\":");
        append_uint(out, m.seq);
        lit(out, ",\"status\":\"");
        out.append(wire_name(m.status));  // status names need no escaping
        lit(out, "\"}");
    }
    void operator()(const outbound::Error& m) const {
        lit(out, "{\"type\":\"error\",\"code\":");
        append_json_string(out, m.code);
        lit(out, ",\"message\":");
        append_json_string(out, m.message);
        out.push_back('}');
    }
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        const char e = ESCAPE[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        out.append(run, p);
        if (e == 'u') {
            const auto c = static_cast<unsigned char>(*p);
            const char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
            out.append(esc, sizeof esc);
        } else {
            const char esc[2] = {'\\', e};
            out.append(esc, sizeof esc);
        }
        run = p + 1;
    }
    out.append(run, end);
    out.push_back('"');
}

void append_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        lit(out, "null");
        return;
    }
    const std::size_t start = out.size();
    append_shortest(out, value);
    const std::string_view text(out.data() + start, out.size() - start);
    // Keep the value visibly a float: 1440 -> 1440.0, 1e+300 stays as it is.
    if (text.find_first_of(".en") == std::string_view::npos) lit(out, ".0");
}

void encode_outbound(const Outbound& message, std::string& out) {
    std::visit(Encoder{out}, message);
}

}  // namespace zv
