#include "process/server_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

namespace zv {
namespace {

constexpr std::size_t INPUT_BUFFER = 64 * 1024;
constexpr auto WRITER_WAIT = std::chrono::milliseconds(100);
constexpr std::size_t KEPT_FRAME_CAPACITY = 64 * 1024;

}  // namespace

StoppableSource::StoppableSource(int input_fd, int stop_fd)
    : input_fd_(input_fd), stop_fd_(stop_fd), buffer_(INPUT_BUFFER) {}

std::ptrdiff_t StoppableSource::read_some(std::uint8_t* dst, std::size_t len) {
    if (stopped_) return 0;
    if (begin_ == end_) {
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

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void writer_loop(OutboundReceiver receiver, int output_fd, const std::atomic<bool>& stop) {
    Outbound message;
    std::string frame;  // reused for every frame
    for (;;) {
        // Only an empty queue needs a deadline (and the clock).
        const RecvStatus status =
            receiver.try_recv(message)
                ? RecvStatus::Message
                : receiver.recv_until(SteadyClock::now() + WRITER_WAIT, message);
        switch (status) {
            case RecvStatus::Message:
                frame.clear();
                append_frame(message, frame);
                if (!write_all(output_fd, reinterpret_cast<const std::uint8_t*>(frame.data()),
                               frame.size())) {
                    return;
                }
                if (frame.capacity() > KEPT_FRAME_CAPACITY) std::string().swap(frame);
                break;
            case RecvStatus::Timeout:
                if (stop.load()) return;
                break;
            case RecvStatus::Disconnected:
                return;
        }
    }
}

}  // namespace zv
