// The text printed for -h and --help.
#pragma once

#include <string_view>

namespace zv {

// UTF-8, every line ending in a line feed (so the text ends with an empty line). The option
// descriptions line up in one column except the last, whose option is one character too long.
std::string_view usage_text();

}  // namespace zv
