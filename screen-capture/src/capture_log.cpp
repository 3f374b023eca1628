#include "capture_log.h"

#include <cstdio>
#include <mutex>

namespace zv {
namespace {

std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(std::string_view)>& log_sink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

}  // namespace

void capture_log(std::string_view message) {
    std::string line = "[zv-capture] ";
    line += message;
    std::lock_guard lock(log_mutex());
    if (log_sink()) {
        log_sink()(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void set_capture_log_sink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(log_mutex());
    log_sink() = std::move(sink);
}

}  // namespace zv
