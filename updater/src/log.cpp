#include "log.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

#include "fs.h"
#include "paths.h"

namespace zv::updater {
namespace {

// The log file's path, set by init_log. A leaf lock, held for the whole of each write.
struct LogPath {
    std::mutex lock;
    std::optional<std::string> path;
};

LogPath& LOG_PATH() {
    static LogPath state;
    return state;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<IoError> init_log(const std::string& log_dir) {
    if (auto err = create_directories(log_dir)) return err;
    LogPath& state = LOG_PATH();
    const std::lock_guard hold(state.lock);
    state.path = join(log_dir, LOG_FILE_NAME);
    return std::nullopt;
}

void write_line(std::string_view level, std::string_view message) {
    LogPath& state = LOG_PATH();
    const std::lock_guard hold(state.lock);
    std::string line;
    line.reserve(level.size() + message.size() + 4);
    line.append("[").append(level).append("] ").append(message).append("\n");
    if (!state.path) {
        write_all(STDERR_FILENO, line);
        return;
    }
    const int fd = ::open(state.path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

std::optional<std::string> log_path() {
    LogPath& state = LOG_PATH();
    const std::lock_guard hold(state.lock);
    return state.path;
}

}  // namespace zv::updater
