// The outbound channel: an unbounded FIFO of Outbound messages from any number of senders to
// the one receiver (the writer thread). Sending never blocks and never drops while the
// receiver exists; once it is gone every send fails and its message is discarded.
//
// A channel made with a direct write lets a sender write its message itself when nothing is
// queued or being written before it and the write cannot block: a lone reply then costs no
// hand-over to the writer thread. The order of all messages stays the order sent.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "protocol/messages.h"
#include "service/clock.h"

namespace zv {

namespace detail {
struct ChannelState;
}

class OutboundReceiver;

// Writes one whole message to the output now, if it can without blocking: true once written,
// false with nothing written. Called by a sender, with no lock of the channel held.
using DirectWrite = std::function<bool(const Outbound&)>;

enum class RecvStatus {
    Message,       // `out` holds the next message
    Timeout,       // the deadline passed with the queue empty
    Disconnected,  // every sender is gone and the queue is empty
};

// A sending end. Copyable; copies may be used from different threads at once. Messages from
// one sender arrive in the order sent. A moved-from sender fails every send.
class OutboundSender {
public:
    OutboundSender() = default;
    OutboundSender(const OutboundSender& other);
    OutboundSender(OutboundSender&& other) noexcept;
    OutboundSender& operator=(const OutboundSender& other);
    OutboundSender& operator=(OutboundSender&& other) noexcept;
    ~OutboundSender();

    // False, with the message dropped, once the receiver is gone. Never blocks.
    bool send(Outbound message) const;
    // While on, messages from every sender are queued in order but kept from the receiver;
    // turning it off hands them over at once (one wake-up for all). Server mode holds the
    // replies of requests whose input is still buffered until it has been written out. The
    // last sender leaving lets everything through.
    void hold(bool on) const;

private:
    friend std::pair<OutboundSender, OutboundReceiver> make_outbound_channel(DirectWrite direct);
    explicit OutboundSender(std::shared_ptr<detail::ChannelState> state);
    void release();

    std::shared_ptr<detail::ChannelState> state_;
};

// The receiving end; move-only and used by one thread. Destroying it discards what is queued
// and makes every later send fail. It sleeps on the channel's condition variable while the
// queue is empty; a send wakes it.
class OutboundReceiver {
public:
    using RecvStatus = zv::RecvStatus;

    OutboundReceiver() = default;
    OutboundReceiver(OutboundReceiver&& other) noexcept;
    OutboundReceiver& operator=(OutboundReceiver&& other) noexcept;
    OutboundReceiver(const OutboundReceiver&) = delete;
    OutboundReceiver& operator=(const OutboundReceiver&) = delete;
    ~OutboundReceiver();

    // Waits until a message is queued, every sender is gone, or `deadline` passes. Queued
    // messages are delivered before Disconnected is reported. Instant::max() waits without a
    // limit.
    RecvStatus recv_until(Instant deadline, Outbound& out);
    // As recv_until, without a deadline; never returns Timeout.
    RecvStatus recv(Outbound& out);
    // The next message if one is queued, without waiting; false otherwise.
    bool try_recv(Outbound& out);
    // As recv_until, but takes every message queued at that moment, appended to `out` in
    // order (Message when at least one was taken): one wake-up and one lock for a burst. In a
    // channel with a direct write, the messages taken count as being written until the next
    // call: the receiver writes them before it asks again.
    RecvStatus recv_all_until(Instant deadline, std::vector<Outbound>& out);

private:
    friend std::pair<OutboundSender, OutboundReceiver> make_outbound_channel(DirectWrite direct);
    explicit OutboundReceiver(std::shared_ptr<detail::ChannelState> state);
    void release();

    std::shared_ptr<detail::ChannelState> state_;
};

std::pair<OutboundSender, OutboundReceiver> make_outbound_channel(DirectWrite direct = {});

}  // namespace zv
