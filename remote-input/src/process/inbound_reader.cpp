#include "process/inbound_reader.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zv {
namespace {

// What a queued request holds in memory: a fixed part and every string and list it owns (as
// allocated, not as long as their contents).
std::size_t cost_of(const FrameResult& result) {
    std::size_t bytes = sizeof(InboundReader::Received);
    const auto held = [](const std::string& s) { return s.capacity(); };
    if (const auto* message = std::get_if<Inbound>(&result)) {
        std::visit(
            [&](const auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, inbound::Hello>) {
                    bytes += held(m.helper_version) + held(m.platform);
                } else if constexpr (std::is_same_v<T, inbound::SessionStart>) {
                    bytes += held(m.session_id) + held(m.token);
                } else if constexpr (std::is_same_v<T, inbound::SessionHeartbeat> ||
                                     std::is_same_v<T, inbound::SessionEnd>) {
                    bytes += held(m.token);
                } else if constexpr (std::is_same_v<T, inbound::Text>) {
                    bytes += held(m.chars);
                } else if constexpr (std::is_same_v<T, inbound::StateSync>) {
                    bytes += m.pressed_keys.capacity() * sizeof(Key);
                }
            },
            *message);
    } else if (const auto* error = std::get_if<FrameError>(&result)) {
        bytes += held(error->text);
    }
    return bytes;
}

bool is_last(const FrameResult& result) {
    return !std::holds_alternative<Inbound>(result);
}

}  // namespace

InboundReader::InboundReader(StoppableSource& source, Clock clock, OnArrival on_arrival,
                             BeforeWait before_wait, OnEnd on_end)
    : source_(source),
      frames_(source),
      clock_(std::move(clock)),
      on_arrival_(std::move(on_arrival)),
      before_wait_(std::move(before_wait)),
      on_end_(std::move(on_end)) {
    thread_ = std::thread([this] { ahead_loop(); });
}

InboundReader::~InboundReader() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    ahead_changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

InboundReader::Received InboundReader::read_one(bool handling) {
    // Only the handling thread may act on what it left buffered.
    source_.set_before_wait(handling && before_wait_ ? &before_wait_ : nullptr);
    FrameResult result = frames_.next();
    source_.set_before_wait(nullptr);
    const Instant arrived = clock_();
    if (!is_last(result)) {
        on_arrival_(std::get<Inbound>(result), arrived);
    } else {
        if (source_.stopped()) stopped_.store(true);
        if (on_end_) on_end_();
    }
    return Received{std::move(result), arrived};
}

void InboundReader::ahead_loop() {
    std::unique_lock guard(lock_);
    for (;;) {
        // One request is always let in, however large, so the handler never waits for room.
        ahead_changed_.wait(guard, [&] {
            return closing_ || (ahead_ && !reading_ && !ended_ &&
                                (queue_.empty() || queued_bytes_ < MAX_AHEAD_BYTES));
        });
        if (closing_) return;
        reading_ = true;
        guard.unlock();
        Received received = read_one(false);
        const std::size_t cost = cost_of(received.result);
        guard.lock();
        reading_ = false;
        ended_ = is_last(received.result);
        queued_bytes_ += cost;
        queue_.push_back({std::move(received), cost});
        queue_changed_.notify_one();
    }
}

InboundReader::Received InboundReader::next() {
    std::unique_lock guard(lock_);
    if (queue_.empty() && reading_ && before_wait_) {
        guard.unlock();
        before_wait_();
        guard.lock();
    }
    queue_changed_.wait(guard, [&] { return !queue_.empty() || !reading_; });
    if (queue_.empty()) {
        // Nothing read ahead: this thread reads the request itself.
        reading_ = true;
        guard.unlock();
        Received received = read_one(true);
        guard.lock();
        reading_ = false;
        if (is_last(received.result)) {
            ended_ = true;
            queue_.push_back({received, 0});
        }
        if (ahead_) ahead_changed_.notify_one();
        return received;
    }
    auto& [front, cost] = queue_.front();
    // What ended the input stays queued, for every later call.
    if (is_last(front.result)) return front;
    Received out = std::move(front);
    queued_bytes_ -= cost;
    queue_.pop_front();
    if (ahead_) ahead_changed_.notify_one();
    return out;
}

bool InboundReader::buffered() {
    std::lock_guard guard(lock_);
    if (!queue_.empty()) return true;
    // The read-ahead thread holds the source; what it has is not known here.
    return !reading_ && source_.buffered();
}

void InboundReader::read_ahead(bool on) {
    {
        std::lock_guard guard(lock_);
        ahead_ = on;
    }
    if (on) ahead_changed_.notify_one();
}

}  // namespace zv
