#include "service/log.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "zv/utf8.h"

namespace zv::log {
namespace {

// The optional open log file. A leaf lock: nothing else is taken while it is held.
struct LogFile {
    std::mutex lock;
    int fd = -1;
};

// Never destroyed: the detached watchdog may still log while the process exits.
LogFile& LOG_FILE() {
    static LogFile* const file = new LogFile;
    return *file;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Blank in the Unicode sense (so a lone no-break space is blank too); `s` is valid UTF-8.
bool blank(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        std::uint32_t cp = len == 1   ? c
                           : len == 2 ? (c & 0x1F)
                           : len == 3 ? (c & 0x0F)
                                      : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!is_white_space(cp)) return false;
        i += len;
    }
    return true;
}

// Writes everything, retrying partial and interrupted writes; gives up on any other error or a
// write that accepts nothing.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void init_with_value(std::string_view value) {
    if (!utf8_valid(value) || blank(value)) return;
    const std::string path(value);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    LogFile& file = LOG_FILE();
    std::lock_guard guard(file.lock);
    if (file.fd >= 0) ::close(file.fd);
    file.fd = fd;
}

void init() {
    const char* value = std::getenv("ZV_REMOTE_INPUT_LOG");
    if (value == nullptr) return;
    init_with_value(value);
}

std::uint64_t timestamp_ms(std::chrono::system_clock::time_point at) {
    const auto since = at.time_since_epoch();
    if (since.count() < 0) return 0;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000u +
           static_cast<std::uint64_t>(nanos.count()) / 1000000u;
}

std::string format_line(std::uint64_t timestamp, std::string_view level, std::string_view message) {
    std::string line = std::to_string(timestamp);
    line.reserve(line.size() + level.size() + message.size() + 5);
    line += " [";
    line += level;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void write_line(std::string_view level, std::string_view message) {
    const std::string line =
        format_line(timestamp_ms(std::chrono::system_clock::now()), level, message);
    // Standard error first, outside the file lock; a closed stderr never stops the helper.
    write_all(STDERR_FILENO, line.data(), line.size());
    LogFile& file = LOG_FILE();
    std::lock_guard guard(file.lock);
    if (file.fd >= 0) write_all(file.fd, line.data(), line.size());
}

}  // namespace zv::log
