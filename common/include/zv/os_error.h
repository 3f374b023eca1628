// The one form in which the components show an operating-system error.
#pragma once

#include <string>

namespace zv {

// The system's description of `code` followed by " (os error N)":
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace zv
