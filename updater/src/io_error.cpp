#include "io_error.h"

#include <cerrno>

#include <zv/os_error.h>

namespace zv::updater {

IoError IoError::last_os_error() {
    return from_os(errno);
}

std::string IoError::text() const {
    if (!text_.empty()) return text_;
    return code_ != 0 ? zv::os_error_text(code_) : text_;
}

}  // namespace zv::updater
