// UTF-8 checking and decoding (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace zv {

bool utf8_valid(std::string_view s);

// Decodes the sequence that starts at `pos` into `out` and returns its length (1 to 4), or 0 when
// the bytes there are not a well-formed sequence (including one cut short by the end of `s`).
std::size_t utf8_decode(std::string_view s, std::size_t pos, char32_t& out);

}  // namespace zv
