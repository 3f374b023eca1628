// The library's status lines: "[zv-capture] " + message, one per event, on standard output.
//
// Standard output is the host's, and a host may stop reading it: lines go through a bounded
// queue to a writer thread of their own, so no caller ever blocks on it and no library lock is
// held while writing. Each call still waits briefly for its line to be written, so the lines
// keep their place among the host's own output; once the output has stalled, calls stop
// waiting until it moves again. Lines that do not fit the queue are dropped and counted
// ("[zv-capture] N log lines dropped" once the output drains).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zv {

// Any thread. Control characters in `message` (values from the platform or the host: names,
// error texts) are written as escapes, so a line can never be ended early or forged.
void capture_log(std::string_view message);

// Ends the writer thread once the lines so far are out, so none is left when the library's
// work is done; the next line starts it again. Waits briefly (never for an output that has
// stalled) and not past `deadline`.
void capture_log_quiesce(std::chrono::steady_clock::time_point deadline);

// Tests: receive every full line (prefix included, no line feed) instead of standard output,
// at once on the calling thread. A null sink restores standard output.
void set_capture_log_sink(std::function<void(std::string_view)> sink);

}  // namespace zv
