#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "service/outbound_channel.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

Outbound numbered(std::uint32_t seq) {
    return outbound::InjectStatus{seq, InjectStatus::Ok};
}

std::uint32_t seq_of(const Outbound& m) {
    return std::get<outbound::InjectStatus>(m).seq;
}

// A deadline already in the past: recv_until only looks at what is there.
Instant past() {
    return SteadyClock::now() - 1s;
}

TEST(OutboundChannel, FifoThenTimeoutThenDisconnected) {
    auto [sender, receiver] = make_outbound_channel();
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(sender.send(numbered(i)));
    Outbound got;
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(receiver.recv_until(past(), got), RecvStatus::Message);
        EXPECT_EQ(seq_of(got), i);
    }
    EXPECT_EQ(receiver.recv_until(past(), got), RecvStatus::Timeout);
    EXPECT_EQ(receiver.recv_until(SteadyClock::now() + 1ms, got), RecvStatus::Timeout);

    // Messages queued before the last sender went are still delivered, then Disconnected.
    OutboundSender copy = sender;
    EXPECT_TRUE(copy.send(numbered(7)));
    { OutboundSender gone = std::move(sender); }
    EXPECT_FALSE(sender.send(numbered(99)));  // NOLINT(bugprone-use-after-move): moved-from fails
    EXPECT_EQ(receiver.recv_until(past(), got), RecvStatus::Message);
    EXPECT_EQ(seq_of(got), 7u);
    EXPECT_EQ(receiver.recv_until(past(), got), RecvStatus::Timeout);  // `copy` still lives
    copy = OutboundSender();
    EXPECT_EQ(receiver.recv_until(SteadyClock::now() + 1h, got), RecvStatus::Disconnected);
    EXPECT_EQ(receiver.recv(got), RecvStatus::Disconnected);
}

TEST(OutboundChannel, SendAfterReceiverIsGoneFailsQuietly) {
    auto [sender, receiver] = make_outbound_channel();
    EXPECT_TRUE(sender.send(numbered(1)));
    { OutboundReceiver gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(numbered(2)));
    OutboundSender copy = sender;
    EXPECT_FALSE(copy.send(numbered(3)));
    Outbound got;
    EXPECT_EQ(receiver.recv_until(past(), got), RecvStatus::Disconnected);  // moved-from
}

TEST(OutboundChannel, CopiesAssignedOverEachOtherKeepTheCountRight) {
    auto [a, receiver] = make_outbound_channel();
    auto [b, other_receiver] = make_outbound_channel();
    OutboundSender c = a;
    c = b;  // gives up a's second end
    OutboundSender& alias = c;
    c = alias;  // self-assignment keeps it
    a = OutboundSender();
    Outbound got;
    EXPECT_EQ(receiver.recv_until(past(), got), RecvStatus::Disconnected);
    EXPECT_TRUE(c.send(numbered(5)));
    b = OutboundSender();
    EXPECT_EQ(other_receiver.recv_until(past(), got), RecvStatus::Message);
    EXPECT_EQ(other_receiver.recv_until(past(), got), RecvStatus::Timeout);
    c = OutboundSender();
    EXPECT_EQ(other_receiver.recv_until(past(), got), RecvStatus::Disconnected);
}

// Two sending threads and a receiving thread: nothing lost, each sender's order kept, and the
// receiver learns when both are done.
TEST(OutboundChannel, SeveralSendersOneReceiver) {
    constexpr std::uint32_t PER_SENDER = 2000;
    auto [sender, receiver] = make_outbound_channel();
    std::vector<std::uint32_t> received;
    std::thread reader([&, r = std::move(receiver)]() mutable {
        Outbound got;
        for (;;) {
            const RecvStatus status = r.recv_until(SteadyClock::now() + 10ms, got);
            if (status == RecvStatus::Disconnected) return;
            if (status == RecvStatus::Message) received.push_back(seq_of(got));
        }
    });
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < 2; ++w) {
        writers.emplace_back([w, s = sender] {
            for (std::uint32_t i = 0; i < PER_SENDER; ++i) {
                EXPECT_TRUE(s.send(numbered(w << 16 | i)));
            }
        });
    }
    sender = OutboundSender();
    for (auto& t : writers) t.join();
    reader.join();
    ASSERT_EQ(received.size(), 2 * PER_SENDER);
    std::uint32_t next[2] = {0, 0};
    for (std::uint32_t seq : received) {
        const std::uint32_t w = seq >> 16;
        EXPECT_EQ(seq & 0xFFFF, next[w]++);
    }
}

TEST(OutboundChannel, BlockedReceiverWakesOnSendAndOnLastSenderGone) {
    auto [sender, receiver] = make_outbound_channel();
    std::vector<RecvStatus> seen;
    std::thread reader([&, r = std::move(receiver)]() mutable {
        Outbound got;
        seen.push_back(r.recv(got));
        seen.push_back(r.recv_until(Instant::max(), got));
        seen.push_back(r.recv_until(SteadyClock::now() + 1h, got));
    });
    EXPECT_TRUE(sender.send(numbered(1)));
    EXPECT_TRUE(sender.send(numbered(2)));
    sender = OutboundSender();
    reader.join();
    EXPECT_EQ(seen, (std::vector<RecvStatus>{RecvStatus::Message, RecvStatus::Message,
                                             RecvStatus::Disconnected}));
}

// Held messages, from any sender, stay queued in order and unseen until the hold ends; then one
// receive takes them all. The last sender leaving lets held messages through.
TEST(OutboundChannel, HeldMessagesArriveTogetherInOrderWhenReleased) {
    auto [sender, receiver] = make_outbound_channel();
    OutboundSender other = sender;
    EXPECT_TRUE(sender.send(numbered(0)));
    sender.hold(true);
    EXPECT_TRUE(sender.send(numbered(1)));
    EXPECT_TRUE(other.send(numbered(2)));
    std::vector<Outbound> got;
    ASSERT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Message);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(seq_of(got[0]), 0u);
    Outbound one;
    EXPECT_FALSE(receiver.try_recv(one));
    EXPECT_EQ(receiver.recv_until(past(), one), RecvStatus::Timeout);
    EXPECT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Timeout);

    // A receiver waiting meanwhile wakes for the release, not for the held sends.
    std::thread release([&] {
        std::this_thread::sleep_for(20ms);
        other.hold(false);
    });
    got.clear();
    ASSERT_EQ(receiver.recv_all_until(Instant::max(), got), RecvStatus::Message);
    release.join();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(seq_of(got[0]), 1u);
    EXPECT_EQ(seq_of(got[1]), 2u);

    sender.hold(true);
    EXPECT_TRUE(sender.send(numbered(3)));
    { OutboundSender gone = std::move(sender); }
    { OutboundSender gone = std::move(other); }
    got.clear();
    ASSERT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Message);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(seq_of(got[0]), 3u);
    EXPECT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Disconnected);
}

// A direct write takes a message only when nothing is queued, held or being written before it;
// what it cannot write goes to the receiver in its place.
TEST(OutboundChannel, DirectWriteOnlyWithNothingBeforeIt) {
    std::vector<std::uint32_t> direct;
    bool writable = true;
    auto [sender, receiver] = make_outbound_channel([&](const Outbound& m) {
        if (writable) direct.push_back(seq_of(m));
        return writable;
    });
    std::vector<Outbound> got;
    EXPECT_TRUE(sender.send(numbered(0)));
    EXPECT_EQ(direct, std::vector<std::uint32_t>{0});
    EXPECT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Timeout);

    writable = false;
    EXPECT_TRUE(sender.send(numbered(1)));  // refused: queued
    writable = true;
    EXPECT_TRUE(sender.send(numbered(2)));  // must not overtake 1
    sender.hold(true);
    EXPECT_TRUE(sender.send(numbered(3)));  // held, also with nothing before it
    sender.hold(false);
    ASSERT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Message);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(seq_of(got[0]), 1u);
    EXPECT_EQ(seq_of(got[2]), 3u);
    // The receiver is writing what it took until it asks again: nothing may overtake it.
    EXPECT_TRUE(sender.send(numbered(4)));
    got.clear();
    ASSERT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Message);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(seq_of(got[0]), 4u);
    EXPECT_EQ(receiver.recv_all_until(past(), got), RecvStatus::Timeout);
    EXPECT_TRUE(sender.send(numbered(5)));
    EXPECT_EQ(direct, (std::vector<std::uint32_t>{0, 5}));
}

// Senders on several threads, some of whose writes fail, and a receiver that writes what it
// takes to the same output: every sender's messages come out once each, in its order.
TEST(OutboundChannel, DirectWritesAndTheReceiverKeepEachSendersOrder) {
    constexpr std::uint32_t PER_SENDER = 3000;
    std::mutex output_lock;
    std::vector<std::uint32_t> output;
    std::atomic<int> attempts{0};
    auto [sender, receiver] = make_outbound_channel([&](const Outbound& m) {
        if (attempts.fetch_add(1) % 3 == 0) return false;  // the output is full now and then
        std::lock_guard guard(output_lock);
        output.push_back(seq_of(m));
        return true;
    });
    std::thread writer([&, r = std::move(receiver)]() mutable {
        std::vector<Outbound> got;
        for (;;) {
            got.clear();
            const RecvStatus status = r.recv_all_until(SteadyClock::now() + 10ms, got);
            if (status == RecvStatus::Disconnected) return;
            std::lock_guard guard(output_lock);
            for (const Outbound& m : got) output.push_back(seq_of(m));
        }
    });
    std::vector<std::thread> senders;
    for (std::uint32_t w = 0; w < 3; ++w) {
        senders.emplace_back([w, s = sender] {
            for (std::uint32_t i = 0; i < PER_SENDER; ++i) {
                EXPECT_TRUE(s.send(numbered(w << 16 | i)));
            }
        });
    }
    sender = OutboundSender();
    for (auto& t : senders) t.join();
    writer.join();
    ASSERT_EQ(output.size(), 3 * PER_SENDER);
    std::uint32_t next[3] = {0, 0, 0};
    for (std::uint32_t seq : output) {
        const std::uint32_t w = seq >> 16;
        EXPECT_EQ(seq & 0xFFFF, next[w]++);
    }
}

}  // namespace
}  // namespace zv
