// The helper's diagnostic log. Standard output carries frames only, so every diagnostic line goes
// to standard error and, when ZV_REMOTE_INPUT_LOG names a file, is appended to that file too.
// Lines look like "1734512345678 [INFO] server started\n".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::log {

// Opens the file named by ZV_REMOTE_INPUT_LOG (create, append, never truncate, mode 0666 before
// the umask, the path exactly as given), without ever blocking: a FIFO nobody reads is an
// unusable path. Unset, non-UTF-8, empty or blank values and failed opens leave the log on
// standard error alone, silently. Called once, first thing, in every mode.
void init();

// Any thread; never waits for a destination. The line is formatted whole and handed to one
// writer thread per destination (standard error, the file), which writes lines whole and in
// the order given. A destination that cannot keep up loses lines instead of stalling the
// helper; once it drains, the line "N log lines dropped" says how many.
void write_line(std::string_view level, std::string_view message);

// Waits until every line written so far has reached its destinations, or `limit` has passed;
// false in that case. For the end of the process, which would otherwise lose queued lines.
bool flush(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

inline void info(std::string_view message) {
    write_line("INFO", message);
}
// Something the host or the machine's user should know that the helper cannot mend itself.
inline void warn(std::string_view message) {
    write_line("WARN", message);
}
inline void error(std::string_view message) {
    write_line("ERROR", message);
}

// Whole milliseconds since the Unix epoch; 0 for readings before it.
std::uint64_t timestamp_ms(std::chrono::system_clock::time_point at);
std::string format_line(std::uint64_t timestamp, std::string_view level, std::string_view message);

// From now on what libraries print to standard error themselves (Xlib and xcb do, with a
// server's words in it) becomes log lines at ERROR, "stderr: " and the text escaped: descriptor 2
// becomes a pipe that a thread of the log reads, and the log writes to the descriptor standard
// error was. Once per process; later calls do nothing.
void route_stray_standard_error();

// Opens `path` as init() would for the variable's value; exposed for tests.
void init_with_value(std::string_view value);

}  // namespace zv::log
