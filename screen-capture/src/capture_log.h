// The library's status lines: "[zv-capture] " + message, one per event, on standard output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zv {

// Any thread. Writes the line and flushes, whole lines only.
void capture_log(std::string_view message);

// Tests: receive every full line (prefix included, no line feed) instead of standard output.
// A null sink restores standard output.
void set_capture_log_sink(std::function<void(std::string_view)> sink);

}  // namespace zv
