// The cost floor of the helper's design: read frames from stdin on the main thread, hand a
// fixed 45-byte reply body per frame to a writer thread through a locked queue, and write each
// reply frame with its own write. No decoding, no handling.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string REPLY_BODY = R"({"type":"inject_status","seq":0,"status":"o"})";
static_assert(sizeof(R"({"type":"inject_status","seq":0,"status":"o"})") - 1 == 45);

struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::vector<std::uint8_t>> items;
    bool closed = false;
};

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Buffered like the helper's input: one read of the pipe serves many frames.
class Input {
public:
    bool read_exact(std::uint8_t* dst, std::size_t n) {
        while (n > 0) {
            if (begin_ == end_) {
                const ssize_t k = ::read(STDIN_FILENO, buf_, sizeof buf_);
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return false;
                begin_ = 0;
                end_ = static_cast<std::size_t>(k);
            }
            const std::size_t take = std::min(n, end_ - begin_);
            std::memcpy(dst, buf_ + begin_, take);
            begin_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }

private:
    std::uint8_t buf_[64 * 1024];
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

int main() {
    Queue queue;
    std::thread writer([&] {
        for (;;) {
            std::vector<std::uint8_t> frame;
            {
                std::unique_lock<std::mutex> guard(queue.lock);
                queue.ready.wait(guard, [&] { return !queue.items.empty() || queue.closed; });
                if (queue.items.empty()) return;
                frame = std::move(queue.items.front());
                queue.items.pop_front();
            }
            if (!write_all(STDOUT_FILENO, frame.data(), frame.size())) return;
        }
    });

    Input input;
    std::vector<std::uint8_t> body;
    for (;;) {
        std::uint8_t header[4];
        if (!input.read_exact(header, 4)) break;
        const std::uint32_t n = (std::uint32_t(header[0]) << 24) |
                                (std::uint32_t(header[1]) << 16) | (std::uint32_t(header[2]) << 8) |
                                header[3];
        body.resize(n);
        if (!input.read_exact(body.data(), n)) break;
        std::vector<std::uint8_t> reply(4 + REPLY_BODY.size());
        const auto len = static_cast<std::uint32_t>(REPLY_BODY.size());
        reply[0] = static_cast<std::uint8_t>(len >> 24);
        reply[1] = static_cast<std::uint8_t>(len >> 16);
        reply[2] = static_cast<std::uint8_t>(len >> 8);
        reply[3] = static_cast<std::uint8_t>(len);
        std::memcpy(reply.data() + 4, REPLY_BODY.data(), REPLY_BODY.size());
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            queue.items.push_back(std::move(reply));
        }
        queue.ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.closed = true;
    }
    queue.ready.notify_one();
    writer.join();
    return 0;
}
