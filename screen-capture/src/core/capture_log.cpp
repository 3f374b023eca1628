#include "capture_log.h"

#include <unistd.h>
#include <zv/line_sink.h>
#include <zv/log_escape.h>
#include <zv/whole_write.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace zv {
namespace {

constexpr std::string_view PREFIX = "[zv-capture] ";
// Room for over a hundred lines while the host is not reading.
constexpr std::size_t QUEUED_BYTES = 16 * 1024;
// How long a call waits for its own line while the output moves.
constexpr std::chrono::milliseconds PLACE_WAIT{50};

struct StandardOutput {
    LineSink sink{QUEUED_BYTES,
                  [](std::string_view line) {
                      // A descriptor the host made non-blocking is waited on, not changed.
                      return write_all(STDOUT_FILENO, line.data(), line.size()) == 0;
                  },
                  [](std::uint64_t dropped) {
                      return std::string(PREFIX) + std::to_string(dropped) + " log lines dropped\n";
                  }};
    std::atomic<bool> stalled{false};
};

// Never destroyed: platform threads may still write a line while the host exits.
StandardOutput& standard_output() {
    static StandardOutput* OUT = new StandardOutput;
    return *OUT;
}

// At exit (or unload), lines still queued get a short chance to go out, and the writer ends.
struct FlushAtExit {
    ~FlushAtExit() {
        (void)standard_output().sink.stop_writer(std::chrono::steady_clock::now() +
                                                 std::chrono::milliseconds(250));
    }
} FLUSH_AT_EXIT;

std::mutex& test_sink_mutex() {
    static std::mutex MUTEX;
    return MUTEX;
}

std::function<void(std::string_view)>& test_sink() {
    static std::function<void(std::string_view)> SINK;
    return SINK;
}
std::atomic<bool> TEST_SINK_SET{false};

}  // namespace

void capture_log(std::string_view message) {
    std::string line(PREFIX);
    append_escaped(line, message);
    if (TEST_SINK_SET.load()) {
        std::lock_guard lock(test_sink_mutex());
        if (test_sink()) {
            test_sink()(line);
            return;
        }
    }
    line += '\n';
    StandardOutput& out = standard_output();
    out.sink.post(std::move(line));
    const auto now = std::chrono::steady_clock::now();
    if (!out.stalled.load()) {
        if (!out.sink.drain(now + PLACE_WAIT)) out.stalled = true;
    } else if (out.sink.drain(now)) {
        out.stalled = false;
    }
}

void capture_log_quiesce(std::chrono::steady_clock::time_point deadline) {
    StandardOutput& out = standard_output();
    const auto now = std::chrono::steady_clock::now();
    // A host that is not reading gets no wait: its writer is stuck until it reads.
    const auto wait = out.stalled.load() ? std::chrono::milliseconds(1) : PLACE_WAIT;
    (void)out.sink.stop_writer(std::min(deadline, now + wait));
}

void set_capture_log_sink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(test_sink_mutex());
    test_sink() = std::move(sink);
    TEST_SINK_SET = static_cast<bool>(test_sink());
}

}  // namespace zv
