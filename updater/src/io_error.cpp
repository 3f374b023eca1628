#include "io_error.h"

#include <cerrno>
#include <cstring>

namespace zv::updater {

IoError IoError::last_os_error() {
    return from_os(errno);
}

std::string IoError::text() const {
    return code_ != 0 ? os_error_text(code_) : text_;
}

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace zv::updater
