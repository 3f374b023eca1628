#include "process/server_io.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "protocol/frame.h"
#include "zv/whole_write.h"

namespace zv {
namespace {

constexpr std::size_t INPUT_BUFFER = 64 * 1024;
constexpr auto WRITER_WAIT = std::chrono::milliseconds(100);
constexpr std::size_t MAX_KEPT_BUFFER = 1u << 20;

}  // namespace

StoppableSource::StoppableSource(int input_fd, int stop_fd)
    : input_fd_(input_fd), stop_fd_(stop_fd), buffer_(INPUT_BUFFER) {}

std::ptrdiff_t StoppableSource::read_some(std::uint8_t* dst, std::size_t len) {
    if (stopped_) return 0;
    if (begin_ == end_) {
        if (before_wait_ != nullptr) (*before_wait_)();
        pollfd fds[2] = {{input_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const nfds_t count = stop_fd_ >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) return -errno;
        if (count == 2 && fds[1].revents != 0) {
            unsigned char code = 0;
            [[maybe_unused]] const ssize_t n = ::read(stop_fd_, &code, 1);
            stopped_ = true;
            return 0;
        }
        const ssize_t n = ::read(input_fd_, buffer_.data(), buffer_.size());
        if (n < 0) return -errno;
        if (n == 0) return 0;
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(len, end_ - begin_);
    std::memcpy(dst, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

bool write_if_ready(int output_fd, const Outbound& message) {
    thread_local std::string BYTES;
    BYTES.clear();
    append_frame(message, BYTES);
    // Up to PIPE_BUF bytes go into a pipe with room whole, without blocking.
    if (BYTES.size() > PIPE_BUF) return false;
    pollfd out{output_fd, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return false;
    const ssize_t n = ::write(output_fd, BYTES.data(), BYTES.size());
    if (n <= 0) return false;  // nothing written: the writer thread waits it out or reports it
    // A socket may take part of it: the rest must follow before anything else.
    const auto done = static_cast<std::size_t>(n);
    if (done < BYTES.size()) (void)write_all(output_fd, BYTES.data() + done, BYTES.size() - done);
    return true;
}

void writer_loop(OutboundReceiver receiver, int output_fd, const std::atomic<bool>& stop) {
    std::vector<Outbound> messages;
    std::string bytes;
    for (;;) {
        messages.clear();
        switch (receiver.recv_all_until(SteadyClock::now() + WRITER_WAIT, messages)) {
            case RecvStatus::Message: {
                // Whatever queued up meanwhile goes out in one write, in order.
                bytes.clear();
                for (const Outbound& message : messages) append_frame(message, bytes);
                // A full pipe is waited out; only a real failure (the host gone) ends the writer.
                if (write_all(output_fd, bytes.data(), bytes.size()) != 0) return;
                // Do not keep the memory of a rare huge burst for the rest of the run.
                if (bytes.capacity() > MAX_KEPT_BUFFER) std::string().swap(bytes);
                break;
            }
            case RecvStatus::Timeout:
                if (stop.load()) return;
                break;
            case RecvStatus::Disconnected:
                return;
        }
    }
}

}  // namespace zv
