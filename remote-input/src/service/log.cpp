#include "service/log.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "zv/line_sink.h"
#include "zv/log_escape.h"
#include "zv/open_log.h"
#include "zv/utf8.h"
#include "zv/whole_write.h"

namespace zv::log {
namespace {

// What one destination may have queued before further lines are dropped: far more than any
// burst of the helper's own lines, so only a destination that has stopped loses any.
constexpr std::size_t MAX_QUEUED_BYTES = 4 * 1024 * 1024;

// Where standard error's lines go: descriptor 2, or what it was once stray output is routed.
std::atomic<int> STANDARD_ERROR_FD{STDERR_FILENO};

// A descriptor closed when the last writer that uses it is gone.
struct Descriptor {
    explicit Descriptor(int n) : fd(n) {}
    ~Descriptor() {
        if (fd > STDERR_FILENO) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

std::unique_ptr<LineSink> make_sink(int fd) {
    auto descriptor = std::make_shared<Descriptor>(fd);
    // A failed write loses that line only; the destination is tried again for the next.
    auto writer = [descriptor](std::string_view line) {
        (void)write_all(descriptor->fd, line.data(), line.size());
        return true;
    };
    auto drop_notice = [](std::uint64_t dropped) {
        return format_line(timestamp_ms(std::chrono::system_clock::now()), "ERROR",
                           std::to_string(dropped) + " log lines dropped");
    };
    return std::make_unique<LineSink>(MAX_QUEUED_BYTES, writer, drop_notice);
}

std::unique_ptr<LineSink> make_standard_error_sink() {
    auto writer = [](std::string_view line) {
        (void)write_all(STANDARD_ERROR_FD.load(), line.data(), line.size());
        return true;
    };
    auto drop_notice = [](std::uint64_t dropped) {
        return format_line(timestamp_ms(std::chrono::system_clock::now()), "ERROR",
                           std::to_string(dropped) + " log lines dropped");
    };
    return std::make_unique<LineSink>(MAX_QUEUED_BYTES, writer, drop_notice);
}

// Standard error and the optional log file (LOG_FILE). `file_lock` guards only the pointer and
// is never held while a line is posted or written.
struct Sinks {
    const std::unique_ptr<LineSink> standard_error = make_standard_error_sink();
    std::mutex file_lock;
    std::shared_ptr<LineSink> file;

    std::shared_ptr<LineSink> current_file() {
        std::lock_guard guard(file_lock);
        return file;
    }
};

// Closes both destinations as the process exits: their threads write out what is queued,
// within one deadline for both, and are joined. The sinks themselves stay allocated: a thread
// left behind in a call that does not return (the X11 lock's, on a server that stopped
// answering) may still log afterwards, and its line is then refused rather than written into
// freed memory.
struct SinksCloser {
    Sinks& sinks;
    ~SinksCloser() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        (void)sinks.standard_error->close(deadline);
        if (const std::shared_ptr<LineSink> file = sinks.current_file())
            (void)file->close(deadline);
    }
};

Sinks& SINKS() {
    static Sinks* const INSTANCE = new Sinks;
    static const SinksCloser CLOSER{*INSTANCE};
    return *INSTANCE;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Blank in the Unicode sense (so a lone no-break space is blank too); `s` is valid UTF-8.
bool blank(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0, n = 0; i < s.size(); i += n) {
        n = utf8_decode(s, i, cp);
        if (n == 0 || !is_white_space(cp)) return false;
    }
    return true;
}

}  // namespace

void init_with_value(std::string_view value) {
    if (!utf8_valid(value) || blank(value)) return;
    const std::string path(value);
    const int fd = open_log_for_append(path.c_str(), 0666);
    if (fd < 0) return;
    std::shared_ptr<LineSink> sink = make_sink(fd);
    Sinks& sinks = SINKS();
    std::lock_guard guard(sinks.file_lock);
    // The file it replaces is closed once its writer has finished (outside the lock: the old
    // sink is destroyed when `sink` goes out of scope).
    sinks.file.swap(sink);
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
    std::string line = format_line(timestamp_ms(std::chrono::system_clock::now()), level, message);
    Sinks& sinks = SINKS();
    if (const std::shared_ptr<LineSink> file = sinks.current_file()) file->post(line);
    sinks.standard_error->post(std::move(line));
}

void route_stray_standard_error() {
    static std::once_flag ONCE;
    std::call_once(ONCE, [] {
        const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        int pipe[2];
        if (original < 0) return;
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            ::close(original);
            return;
        }
        STANDARD_ERROR_FD.store(original);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's report comes as the process dies, before the log could pass it on.
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(original)));
#endif
        // Descriptor 2 stays open for children too, without the close-on-exec flag.
        if (::dup2(pipe[1], STDERR_FILENO) < 0) {
            STANDARD_ERROR_FD.store(STDERR_FILENO);
            for (const int fd : {original, pipe[0], pipe[1]}) ::close(fd);
            return;
        }
        ::close(pipe[1]);
        // One line per read: a library writes a message with one call, and a line break inside
        // it stays escaped on that line.
        std::thread([fd = pipe[0]] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                std::string_view text(buffer, static_cast<std::size_t>(n));
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                    text.remove_suffix(1);
                if (!text.empty()) write_line("ERROR", "stderr: " + escape_control(text));
            }
        }).detach();
    });
}

bool flush(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Sinks& sinks = SINKS();
    bool done = sinks.standard_error->drain(deadline);
    if (const std::shared_ptr<LineSink> file = sinks.current_file()) {
        done = file->drain(deadline) && done;
    }
    return done;
}

}  // namespace zv::log
