// Starts a program as the host application does: with pipes on standard input, output and
// error, a chosen environment, and waits with time limits so a hung child fails a test instead
// of hanging it. Used by the end-to-end tests, the benchmark driver and the demo driver.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zv::e2e {

using Millis = std::chrono::milliseconds;

struct SpawnOptions {
    // argv[1..]; argv[0] is the program path.
    std::vector<std::string> args;
    // Changes to the inherited environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Standard error is collected on a thread of its own so the child never blocks on it.
    bool collect_stderr = true;
};

// Owns the child and the parent's ends of its three pipes. Not thread-safe, except that
// stderr_text() may be called while another thread reads stdout. The destructor kills a child
// that is still running and reaps it.
class Child {
public:
    // Empty when the program could not be started; `error` then says why.
    static std::unique_ptr<Child> spawn(const std::string& path, const SpawnOptions& options,
                                        std::string* error = nullptr);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }

    // Writes everything; false when the pipe is closed or broken.
    bool write_all(std::string_view bytes);
    void close_stdin();
    void close_stdout();

    // Exactly n bytes from standard output; none when the stream ends or the time runs out.
    std::optional<std::string> read_exact(std::size_t n, Millis timeout);
    // Whatever is available (at least one byte, at most `max`); none on end of stream or timeout.
    std::optional<std::string> read_some(std::size_t max, Millis timeout);
    // Everything up to end of stream; none when the time runs out first.
    std::optional<std::string> read_to_end(Millis timeout);

    // The exit status, or 128 + signal number when the child was killed by a signal; none when
    // it is still running after `timeout`.
    std::optional<int> wait(Millis timeout);
    void send_signal(int sig);

    // What the child has written to standard error so far.
    std::string stderr_text() const;
    // Everything written to standard error once it has ended (the child has exited); what has
    // arrived so far if it has not ended within `timeout`.
    std::string stderr_to_end(Millis timeout) const;
    // Waits until standard error contains `needle` (or ends, or the time runs out).
    bool wait_for_stderr(std::string_view needle, Millis timeout) const;

private:
    Child() = default;
    void drain_stderr();

    pid_t pid_ = -1;
    // With ZV_FRAME_RECORD=<dir>: files that receive every byte written to the child's stdin
    // and read from its stdout (the schema test checks each frame of them).
    int record_in_ = -1;
    int record_out_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
    std::thread err_thread_;
    mutable std::mutex err_lock_;
    std::string err_text_;
    bool err_done_ = false;
};

// A frame: 4-byte big-endian length and the body.
std::string frame(std::string_view body);

// Reads one frame from the child's standard output and returns its body; none on end of
// stream or timeout.
std::optional<std::string> read_frame(Child& child, Millis timeout);

// Splits a byte stream into frame bodies; a trailing partial frame is returned in `rest`.
std::vector<std::string> split_frames(std::string_view bytes, std::string* rest = nullptr);

}  // namespace zv::e2e
