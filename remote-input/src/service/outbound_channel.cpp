#include "service/outbound_channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zv {
namespace detail {

// Shared by all ends of one channel. A leaf lock: nothing else is taken while it is held.
struct ChannelState {
    std::mutex lock;
    std::condition_variable ready;
    std::vector<Outbound> queue;  // in the order sent
    std::size_t senders = 0;
    bool receiver_alive = true;
    // The receiver sleeps on `ready`; only then does a send need to wake it.
    bool receiver_waiting = false;
    // A hint that `queue` may not be empty, read without the lock by a receiver that watches
    // for the next message before going to sleep; the queue itself decides. A send sets it
    // after releasing the lock, so the watcher does not run into the lock the sender still
    // holds. Alone on its cache line, so watching it does not pull the lock's line away.
    alignas(64) std::atomic<bool> pending{false};
};

}  // namespace detail

namespace {

// A batch that grew this large in a burst is not kept for the rest of the run.
constexpr std::size_t KEPT_CAPACITY = 4096;

// How long an idle receiver watches the queue before it sleeps. Waking a sleeping receiver
// costs the sender a system call and the receiver a reschedule; at a steady stream of messages
// that is most of the cost of a message, while watching this long costs little when idle.
constexpr auto WATCH_LIMIT = std::chrono::microseconds(50);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Without the lock: true once something is queued, false at `until`.
bool watch_for_message(const detail::ChannelState& state, Instant until) {
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (state.pending.load()) return true;
            cpu_relax();
        }
        if (SteadyClock::now() >= until) return false;
    }
}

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
    bool wake = false;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(message));
        wake = state_->receiver_waiting;
    }
    if (!state_->pending.load()) state_->pending.store(true);
    if (wake) state_->ready.notify_one();
    return true;
}

OutboundReceiver::OutboundReceiver(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {}

OutboundReceiver& OutboundReceiver::operator=(OutboundReceiver&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        batch_ = std::move(other.batch_);
        next_ = other.next_;
        other.next_ = 0;
        other.batch_.clear();
    }
    return *this;
}

OutboundReceiver::OutboundReceiver(OutboundReceiver&& other) noexcept
    : state_(std::move(other.state_)), batch_(std::move(other.batch_)), next_(other.next_) {
    other.next_ = 0;
    other.batch_.clear();
}

OutboundReceiver::~OutboundReceiver() {
    release();
}

void OutboundReceiver::release() {
    if (!state_) return;
    std::vector<Outbound> dropped;
    {
        std::lock_guard guard(state_->lock);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
    }
    batch_.clear();
    next_ = 0;
    state_.reset();
}

bool OutboundReceiver::take_batched(Outbound& out) {
    if (next_ == batch_.size()) return false;
    out = std::move(batch_[next_++]);
    return true;
}

// Under the lock, with the batch used up: takes everything queued, in one step.
bool OutboundReceiver::refill(Outbound& out) {
    if (state_->queue.empty()) return false;
    batch_.clear();
    if (batch_.capacity() > KEPT_CAPACITY) std::vector<Outbound>().swap(batch_);
    next_ = 0;
    batch_.swap(state_->queue);
    state_->pending.store(false);
    return take_batched(out);
}

bool OutboundReceiver::try_recv(Outbound& out) {
    if (!state_) return false;
    if (take_batched(out)) return true;
    std::lock_guard guard(state_->lock);
    return refill(out);
}

RecvStatus OutboundReceiver::recv_until(Instant deadline, Outbound& out) {
    if (!state_) return RecvStatus::Disconnected;
    if (take_batched(out)) return RecvStatus::Message;
    // The farthest instant means "no limit"; converting it for the wait could overflow.
    if (deadline == Instant::max()) return recv(out);
    if (!state_->pending.load()) {
        const Instant now = SteadyClock::now();
        if (deadline > now) watch_for_message(*state_, std::min(deadline, now + WATCH_LIMIT));
    }
    std::unique_lock guard(state_->lock);
    const auto has_news = [this] { return !state_->queue.empty() || state_->senders == 0; };
    bool woken = has_news();
    if (!woken) {
        state_->receiver_waiting = true;
        woken = state_->ready.wait_until(guard, deadline, has_news);
        state_->receiver_waiting = false;
    }
    if (refill(out)) return RecvStatus::Message;
    return woken ? RecvStatus::Disconnected : RecvStatus::Timeout;
}

RecvStatus OutboundReceiver::recv(Outbound& out) {
    if (!state_) return RecvStatus::Disconnected;
    if (take_batched(out)) return RecvStatus::Message;
    if (!state_->pending.load()) watch_for_message(*state_, SteadyClock::now() + WATCH_LIMIT);
    std::unique_lock guard(state_->lock);
    state_->receiver_waiting = true;
    state_->ready.wait(guard, [this] { return !state_->queue.empty() || state_->senders == 0; });
    state_->receiver_waiting = false;
    if (refill(out)) return RecvStatus::Message;
    return RecvStatus::Disconnected;
}

std::pair<OutboundSender, OutboundReceiver> make_outbound_channel() {
    auto state = std::make_shared<detail::ChannelState>();
    OutboundReceiver receiver(state);
    OutboundSender sender(std::move(state));
    return {std::move(sender), std::move(receiver)};
}

}  // namespace zv
