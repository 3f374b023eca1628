// The writer loop against a standard output in non-blocking mode: a full pipe is waited out,
// and every reply arrives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "process/server_io.h"
#include "protocol/frame.h"
#include "service/outbound_channel.h"

namespace zv {
namespace {

TEST(WriterLoop, NonBlockingOutputLosesNothing) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);

    // Far more than the pipe holds, so the writer meets EAGAIN many times.
    constexpr std::uint32_t REPLIES = 20000;
    std::size_t expected = 0;
    auto [sender, receiver] = make_outbound_channel();
    for (std::uint32_t seq = 0; seq < REPLIES; ++seq) {
        const outbound::InjectStatus reply{seq, InjectStatus::Ok};
        expected += encode_frame(reply).size();
        ASSERT_TRUE(sender.send(reply));
    }
    std::atomic<bool> stop{false};
    std::thread writer(
        [&, r = std::move(receiver)]() mutable { writer_loop(std::move(r), fds[1], stop); });
    // Read slowly at first, so the pipe stays full for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string got;
    char buf[4096];
    while (got.size() < expected) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    stop.store(true);
    sender = OutboundSender();
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);

    ASSERT_EQ(got.size(), expected);
    const auto last = encode_frame(outbound::InjectStatus{REPLIES - 1, InjectStatus::Ok});
    EXPECT_EQ(got.substr(got.size() - last.size()), std::string(last.begin(), last.end()));
}

}  // namespace
}  // namespace zv
