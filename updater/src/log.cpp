#include "log.h"

#include <unistd.h>
#include <mutex>

#include <zv/log_escape.h>
#include <zv/open_log.h>
#include <zv/whole_write.h>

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
    static LogPath STATE;
    return STATE;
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
    // Messages carry paths from the command line; escaping keeps each message on its one line.
    std::string line;
    line.reserve(level.size() + message.size() + 4);
    line.append("[").append(level).append("] ");
    zv::append_escaped(line, message);
    line.append("\n");
    if (!state.path) {
        (void)zv::write_all(STDERR_FILENO, line.data(), line.size());
        return;
    }
    // Never waits to open: a FIFO nobody reads from is a log that cannot be opened.
    const int fd = zv::open_log_for_append(state.path->c_str(), 0666);
    if (fd < 0) return;
    (void)zv::write_all(fd, line.data(), line.size());
    ::close(fd);
}

std::optional<std::string> log_path() {
    LogPath& state = LOG_PATH();
    const std::lock_guard hold(state.lock);
    return state.path;
}

}  // namespace zv::updater
