#include "service/outbound_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zv {
namespace detail {

// Shared by all ends of one channel. A leaf lock: nothing else is taken while it is held.
struct ChannelState {
    std::mutex lock;
    std::condition_variable ready;  // a message was queued, or the last sender left
    std::deque<Outbound> queue;     // in the order sent
    std::size_t senders = 0;
    bool receiver_alive = true;

    bool has_news() const { return !queue.empty() || senders == 0; }
};

}  // namespace detail

namespace {

void add_sender(const std::shared_ptr<detail::ChannelState>& state) {
    if (!state) return;
    std::lock_guard guard(state->lock);
    ++state->senders;
}

}  // namespace

OutboundSender::OutboundSender(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {
    add_sender(state_);
}

OutboundSender::OutboundSender(const OutboundSender& other) : state_(other.state_) {
    add_sender(state_);
}

OutboundSender::OutboundSender(OutboundSender&& other) noexcept : state_(std::move(other.state_)) {}

OutboundSender& OutboundSender::operator=(const OutboundSender& other) {
    if (this != &other) {
        OutboundSender copy(other);
        release();
        state_ = std::move(copy.state_);
    }
    return *this;
}

OutboundSender& OutboundSender::operator=(OutboundSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

OutboundSender::~OutboundSender() {
    release();
}

void OutboundSender::release() {
    if (!state_) return;
    bool last = false;
    {
        std::lock_guard guard(state_->lock);
        last = --state_->senders == 0;
    }
    // The receiver may be waiting on an empty queue; it must learn that nobody is left.
    if (last) state_->ready.notify_all();
    state_.reset();
}

bool OutboundSender::send(Outbound message) const {
    if (!state_) return false;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(message));
    }
    state_->ready.notify_one();
    return true;
}

OutboundReceiver::OutboundReceiver(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {}

OutboundReceiver& OutboundReceiver::operator=(OutboundReceiver&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

OutboundReceiver::OutboundReceiver(OutboundReceiver&& other) noexcept
    : state_(std::move(other.state_)) {}

OutboundReceiver::~OutboundReceiver() {
    release();
}

void OutboundReceiver::release() {
    if (!state_) return;
    std::deque<Outbound> dropped;  // destroyed outside the lock
    {
        std::lock_guard guard(state_->lock);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
    }
    state_.reset();
}

bool OutboundReceiver::try_recv(Outbound& out) {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    if (state_->queue.empty()) return false;
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    return true;
}

RecvStatus OutboundReceiver::recv_until(Instant deadline, Outbound& out) {
    if (!state_) return RecvStatus::Disconnected;
    // The farthest instant means "no limit"; converting it for the wait could overflow.
    if (deadline == Instant::max()) return recv(out);
    std::unique_lock guard(state_->lock);
    if (!state_->ready.wait_until(guard, deadline, [this] { return state_->has_news(); })) {
        return RecvStatus::Timeout;
    }
    if (state_->queue.empty()) return RecvStatus::Disconnected;
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    return RecvStatus::Message;
}

RecvStatus OutboundReceiver::recv(Outbound& out) {
    if (!state_) return RecvStatus::Disconnected;
    std::unique_lock guard(state_->lock);
    state_->ready.wait(guard, [this] { return state_->has_news(); });
    if (state_->queue.empty()) return RecvStatus::Disconnected;
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    return RecvStatus::Message;
}

std::pair<OutboundSender, OutboundReceiver> make_outbound_channel() {
    auto state = std::make_shared<detail::ChannelState>();
    OutboundReceiver receiver(state);
    OutboundSender sender(std::move(state));
    return {std::move(sender), std::move(receiver)};
}

}  // namespace zv
