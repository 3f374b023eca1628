// Values from outside (ids, names, paths, what a server says) are written into log lines through
// these, so that no value can end a line early or forge one: control characters and the Unicode
// line breaks become escapes, everything else, every other non-ASCII byte included, is written as
// it is.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// \n, \r and \t for those three; \u00XX (lowercase hex) for the other characters U+0000..U+001F,
// for U+007F and for the C1 controls U+0080..U+009F (U+0085 NEXT LINE among them); \u2028 and
// \u2029 for LINE SEPARATOR and PARAGRAPH SEPARATOR. Bytes that are not UTF-8 are written as
// they are.
void append_escaped(std::string& out, std::string_view value);
std::string escape_control(std::string_view value);

}  // namespace zv
