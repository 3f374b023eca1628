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
    std::size_t visible = 0;        // the first `visible` of the queue may be received
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool holding = false;
    DirectWrite direct;  // none: every message goes through the queue
    // Who writes to the output now, so that a direct write never overtakes a message taken
    // by the receiver, nor the receiver one being written directly.
    enum class Output { Free, Receiver, Sender } output = Output::Free;

    bool has_news() const { return (visible > 0 && output != Output::Sender) || senders == 0; }
    // The front message, which must be visible.
    void take_front(Outbound& out) {
        out = std::move(queue.front());
        queue.pop_front();
        --visible;
    }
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
        if (last) state_->visible = state_->queue.size();
    }
    // The receiver may be waiting on an empty queue; it must learn that nobody is left.
    if (last) state_->ready.notify_all();
    state_.reset();
}

bool OutboundSender::send(Outbound message) const {
    if (!state_) return false;
    {
        std::unique_lock guard(state_->lock);
        if (!state_->receiver_alive) return false;
        using Output = detail::ChannelState::Output;
        if (state_->direct && state_->queue.empty() && !state_->holding &&
            state_->output == Output::Free) {
            state_->output = Output::Sender;
            guard.unlock();
            const bool written = state_->direct(message);
            guard.lock();
            state_->output = Output::Free;
            if (written) {
                // What others queued meanwhile waited for this write.
                const bool waiting = state_->visible > 0;
                guard.unlock();
                if (waiting) state_->ready.notify_one();
                return true;
            }
            // Not writable now: the writer thread waits it out, in order. Anything sent
            // meanwhile was queued behind it by the rules above, so it goes first.
            state_->queue.push_front(std::move(message));
            if (!state_->holding)
                state_->visible = state_->queue.size();
            else
                ++state_->visible;
            guard.unlock();
            state_->ready.notify_one();
            return true;
        }
        state_->queue.push_back(std::move(message));
        if (state_->holding) return true;
        state_->visible = state_->queue.size();
    }
    state_->ready.notify_one();
    return true;
}

void OutboundSender::hold(bool on) const {
    if (!state_) return;
    bool released = false;
    {
        std::lock_guard guard(state_->lock);
        state_->holding = on;
        if (!on && state_->visible != state_->queue.size()) {
            state_->visible = state_->queue.size();
            released = true;
        }
    }
    if (released) state_->ready.notify_one();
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
        state_->visible = 0;
    }
    state_.reset();
}

bool OutboundReceiver::try_recv(Outbound& out) {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    if (state_->visible == 0) return false;
    state_->take_front(out);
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
    if (state_->visible == 0) return RecvStatus::Disconnected;
    state_->take_front(out);
    return RecvStatus::Message;
}

RecvStatus OutboundReceiver::recv(Outbound& out) {
    if (!state_) return RecvStatus::Disconnected;
    std::unique_lock guard(state_->lock);
    state_->ready.wait(guard, [this] { return state_->has_news(); });
    if (state_->visible == 0) return RecvStatus::Disconnected;
    state_->take_front(out);
    return RecvStatus::Message;
}

RecvStatus OutboundReceiver::recv_all_until(Instant deadline, std::vector<Outbound>& out) {
    if (!state_) return RecvStatus::Disconnected;
    using Output = detail::ChannelState::Output;
    std::unique_lock guard(state_->lock);
    // What the last call took has been written.
    if (state_->output == Output::Receiver) state_->output = Output::Free;
    const auto news = [this] { return state_->has_news(); };
    if (deadline == Instant::max()) {
        state_->ready.wait(guard, news);
    } else if (!state_->ready.wait_until(guard, deadline, news)) {
        return RecvStatus::Timeout;
    }
    if (state_->visible == 0) return RecvStatus::Disconnected;
    while (state_->visible > 0) {
        out.emplace_back();
        state_->take_front(out.back());
    }
    if (state_->direct) state_->output = Output::Receiver;
    return RecvStatus::Message;
}

std::pair<OutboundSender, OutboundReceiver> make_outbound_channel(DirectWrite direct) {
    auto state = std::make_shared<detail::ChannelState>();
    state->direct = std::move(direct);
    OutboundReceiver receiver(state);
    OutboundSender sender(std::move(state));
    return {std::move(sender), std::move(receiver)};
}

}  // namespace zv
