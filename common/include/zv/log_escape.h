// Values from outside (ids, names, paths) are written into log lines through these, so that no
// value can end a line early or forge one: control characters become escapes, everything else,
// every non-ASCII byte included, is written as it is.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// \n, \r and \t for those three; \u00XX (lowercase hex) for the other characters U+0000..U+001F
// and for U+007F.
void append_escaped(std::string& out, std::string_view value);
std::string escape_control(std::string_view value);

}  // namespace zv
