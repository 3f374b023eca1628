#include "zv/log_escape.h"

namespace zv {

void append_escaped(std::string& out, std::string_view value) {
    static constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        const auto c = static_cast<unsigned char>(ch);
        const auto next = [&](std::size_t k) {
            return i + k < value.size() ? static_cast<unsigned char>(value[i + k]) : 0;
        };
        // U+0080..U+009F (NEL among them) in UTF-8: C2 80..C2 9F.
        if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            out += "\\u00";
            out.push_back(HEX[next(1) >> 4]);
            out.push_back(HEX[next(1) & 0xF]);
            ++i;
            continue;
        }
        // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 / A9.
        if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c >= 0x20 && c != 0x7F) {
            out.push_back(ch);
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0xF]);
        }
    }
}

std::string escape_control(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    append_escaped(out, value);
    return out;
}

}  // namespace zv
