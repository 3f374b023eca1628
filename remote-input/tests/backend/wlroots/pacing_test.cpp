// When a text's next slice goes: the pacer's rules at given times, and the kernel's account of a
// listening socket's connections that the pacer reads.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "backend/wlroots/client_backlog.h"

namespace zv::wlroots {
namespace {

using namespace std::chrono_literals;
using Step = TextPacer::Step;

constexpr std::uint32_t CAPACITY = 200'000;

std::vector<ClientQueue> queues(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> q) {
    std::vector<ClientQueue> out;
    for (const auto& [inode, unread] : q) out.push_back({inode, unread, CAPACITY});
    return out;
}

TEST(TextPacer, SendsWhileEveryClientHasReadMostOfWhatItHolds) {
    TextPacer pacer;
    const Instant t0{};
    // At a quarter of the capacity a client is still in time; above it, the text waits for it.
    EXPECT_EQ(pacer.next(t0, queues({{1, 0}, {2, CAPACITY / 4}})), Step::Send);
    EXPECT_EQ(pacer.next(t0, queues({{1, 0}, {2, CAPACITY / 4 + 1}})), Step::Wait);
    EXPECT_EQ(pacer.next(t0 + 1ms, queues({{1, 0}, {2, CAPACITY / 8}})), Step::Send);
    // With the clients in time, slices go back to back: no interval of their own.
    EXPECT_EQ(pacer.next(t0 + 1ms, queues({{1, 10}})), Step::Send);
    EXPECT_EQ(pacer.next(t0 + 1ms, queues({})), Step::Send);
}

TEST(TextPacer, WithoutTheQueuesSlicesAreAnIntervalApart) {
    TextPacer pacer;
    const Instant t0{};
    EXPECT_EQ(pacer.next(t0, std::nullopt), Step::Send);
    EXPECT_EQ(pacer.next(t0 + TextPacer::SLICE_INTERVAL - 1ms, std::nullopt), Step::Wait);
    EXPECT_EQ(pacer.next(t0 + TextPacer::SLICE_INTERVAL, std::nullopt), Step::Send);
}

TEST(TextPacer, GivesUpOnlyOnAClientThatReadsNothingForTheStallLimit) {
    const Instant t0{};
    const std::uint32_t full = CAPACITY / 2;
    {
        // A client that reads a little now and then is waited for however long it takes.
        TextPacer pacer;
        std::uint32_t unread = full;
        for (auto t = 0s; t < 4 * TextPacer::STALL_LIMIT; t += 1s) {
            EXPECT_EQ(pacer.next(t0 + t, queues({{1, 0}, {2, unread}})), Step::Wait) << t.count();
            unread -= 10;
        }
    }
    {
        TextPacer pacer;
        EXPECT_EQ(pacer.next(t0, queues({{2, full}})), Step::Wait);
        // More arriving for it is no progress of its own.
        EXPECT_EQ(pacer.next(t0 + TextPacer::STALL_LIMIT - 1ms, queues({{2, full + 50}})),
                  Step::Wait);
        EXPECT_EQ(pacer.next(t0 + TextPacer::STALL_LIMIT, queues({{2, full + 50}})), Step::GiveUp);
    }
    {
        // Another client's progress does not hide one that is stuck.
        TextPacer pacer;
        EXPECT_EQ(pacer.next(t0, queues({{2, full}, {3, full}})), Step::Wait);
        EXPECT_EQ(pacer.next(t0 + 5s, queues({{2, full}, {3, full - 100}})), Step::Wait);
        EXPECT_EQ(pacer.next(t0 + TextPacer::STALL_LIMIT, queues({{2, full}, {3, full - 200}})),
                  Step::GiveUp);
    }
    {
        // The stall is counted from when the client fell behind, not from the text's start.
        TextPacer pacer;
        EXPECT_EQ(pacer.next(t0, queues({{2, full}})), Step::Wait);
        EXPECT_EQ(pacer.next(t0 + 1s, queues({{2, 0}})), Step::Send);
        EXPECT_EQ(pacer.next(t0 + TextPacer::STALL_LIMIT, queues({{2, full}})), Step::Wait);
    }
}

TEST(TextPacer, AClientThatWasBehindAndIsGoneIsLost) {
    const Instant t0{};
    {
        TextPacer pacer;
        EXPECT_EQ(pacer.next(t0, queues({{1, 0}, {2, CAPACITY / 2}})), Step::Wait);
        EXPECT_EQ(pacer.next(t0 + 1ms, queues({{1, 0}})), Step::Lost);
    }
    {
        // A client that closes loses what it had not read; the compositor's end stays a while.
        TextPacer pacer;
        EXPECT_EQ(pacer.next(t0, queues({{2, CAPACITY / 2}})), Step::Wait);
        EXPECT_EQ(pacer.next(t0 + 1ms, {{ClientQueue{2, 0, CAPACITY, true}}}), Step::Lost);
    }
    {
        // One that had read what it held may go as it likes.
        TextPacer pacer;
        EXPECT_EQ(pacer.next(t0, queues({{1, 0}, {2, CAPACITY / 2}})), Step::Wait);
        EXPECT_EQ(pacer.next(t0 + 1ms, queues({{1, 0}, {2, 100}})), Step::Send);
        EXPECT_EQ(pacer.next(t0 + 2ms, queues({{1, 0}})), Step::Send);
        EXPECT_EQ(pacer.next(t0 + 3ms, {{ClientQueue{3, 0, CAPACITY, true}}}), Step::Send);
    }
}

TEST(TextPacer, AKeymapChangeWaitsForTheClientsToBeQuietForTheSettle) {
    const Instant t0{};
    TextPacer pacer;
    EXPECT_FALSE(pacer.settled(t0, true));
    EXPECT_FALSE(pacer.settled(t0 + TextPacer::ROUND_SETTLE - 1ms, true));
    EXPECT_TRUE(pacer.settled(t0 + TextPacer::ROUND_SETTLE, true));
    // The next change waits afresh, and a client with something unread starts the settle again.
    const Instant t1 = t0 + 1s;
    EXPECT_FALSE(pacer.settled(t1, true));
    EXPECT_FALSE(pacer.settled(t1 + 20ms, false));
    EXPECT_FALSE(pacer.settled(t1 + 21ms, true));
    EXPECT_FALSE(pacer.settled(t1 + 21ms + TextPacer::ROUND_SETTLE - 1ms, true));
    EXPECT_TRUE(pacer.settled(t1 + 21ms + TextPacer::ROUND_SETTLE, true));
    // A client that never finishes reading holds a change at most the limit.
    const Instant t2 = t1 + 10s;
    EXPECT_FALSE(pacer.settled(t2, false));
    EXPECT_FALSE(pacer.settled(t2 + TextPacer::ROUND_SETTLE_LIMIT - 1ms, false));
    EXPECT_TRUE(pacer.settled(t2 + TextPacer::ROUND_SETTLE_LIMIT, false));
}

// A listening socket of our own with two connections: ours, and another client's that is sent
// bytes it does not read.
TEST(ClientBacklog, CountsWhatTheOtherClientsHaveNotReadAndLeavesOursOut) {
    char dir[] = "/tmp/zv-backlog.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const auto* at = reinterpret_cast<const sockaddr*>(&address);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, at, sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const int ours = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(ours, at, sizeof address), 0);
    const int our_end = ::accept(listener, nullptr, nullptr);
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(other, at, sizeof address), 0);
    const int other_end = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(other_end, 0);

    ClientBacklog backlog;
    // This process serves the socket, and no X server is a client of it.
    EXPECT_FALSE(backlog.serves_x_server(ours));
    const std::string bytes(20'000, 'x');
    ASSERT_EQ(::write(other_end, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(::write(our_end, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    auto seen = backlog.queues(ours);
    ASSERT_TRUE(seen.has_value()) << "no sock_diag here";
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_GE(seen->front().unread, bytes.size());
    EXPECT_GT(seen->front().capacity, seen->front().unread);

    std::string got(bytes.size(), '\0');
    std::size_t read_in = 0;
    while (read_in < got.size()) {
        const ssize_t n = ::read(other, got.data() + read_in, got.size() - read_in);
        ASSERT_GT(n, 0);
        read_in += std::size_t(n);
    }
    seen = backlog.queues(ours);
    ASSERT_TRUE(seen.has_value());
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front().unread, 0u);
    ::close(other);
    seen = backlog.queues(ours);
    ASSERT_TRUE(seen.has_value());
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_TRUE(seen->front().ended);
    // A socket that reached no listening one (a socket pair) is not told about.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_FALSE(backlog.queues(pair[0]).has_value());

    for (const int fd : {listener, ours, our_end, other_end, pair[0], pair[1]}) ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace zv::wlroots
