// The updater's log: "[LEVEL] message\n" lines appended to "hot-update.log" in the log directory.
// The file is opened and closed for every line, so each line is on disk before the next step and
// lines of earlier runs stay. Before init_log succeeds, lines go to standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io_error.h"

namespace zv::updater {

inline constexpr std::string_view LOG_FILE_NAME = "hot-update.log";

// Creates `log_dir` with any missing parents (mode 0777 before the umask) and points LOG_PATH at
// the log file in it. On failure returns the error and leaves LOG_PATH as it was.
std::optional<IoError> init_log(const std::string& log_dir);

// Any thread; writes are serialised by the LOG_PATH lock. Never fails towards the caller: a file
// that cannot be opened (a FIFO without a reader among them; opening never waits) or written
// loses the line. Control characters in `message` are written as \n, \r, \t or \u00XX, so that
// every message stays on its one line whatever the paths in it hold.
void write_line(std::string_view level, std::string_view message);
inline void log_info(std::string_view message) {
    write_line("INFO", message);
}
inline void log_error(std::string_view message) {
    write_line("ERROR", message);
}

// The current log file, absent before init_log; for tests.
std::optional<std::string> log_path();

}  // namespace zv::updater
