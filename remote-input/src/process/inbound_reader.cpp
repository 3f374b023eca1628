#include "process/inbound_reader.h"

#include <string>
#include <utility>
#include <variant>

namespace zv {
namespace {

// What a queued request holds in memory, near enough: its texts and lists and a fixed part.
std::size_t cost_of(const FrameResult& result) {
    std::size_t bytes = sizeof(InboundReader::Received);
    if (const auto* message = std::get_if<Inbound>(&result)) {
        if (const auto* text = std::get_if<inbound::Text>(message)) bytes += text->chars.size();
        if (const auto* sync = std::get_if<inbound::StateSync>(message)) {
            bytes += sync->pressed_keys.size() * sizeof(Key);
        }
    }
    return bytes;
}

}  // namespace

InboundReader::InboundReader(StoppableSource& source, Clock clock, OnArrival on_arrival)
    : source_(source), clock_(std::move(clock)), on_arrival_(std::move(on_arrival)) {
    thread_ = std::thread([this] { read_loop(); });
}

InboundReader::~InboundReader() {
    if (thread_.joinable()) thread_.join();
}

void InboundReader::read_loop() {
    FrameReader reader(source_);
    for (;;) {
        FrameResult result = reader.next();
        const Instant arrived = clock_();
        const bool last = !std::holds_alternative<Inbound>(result);
        if (last) {
            if (source_.stopped()) stopped_.store(true);
        } else {
            on_arrival_(std::get<Inbound>(result), arrived);
        }
        const std::size_t cost = cost_of(result);
        {
            std::unique_lock guard(lock_);
            // One request is always let in, however large, so the handler never waits for room.
            changed_.wait(guard, [&] {
                return last || queue_.empty() || queued_bytes_ + cost <= MAX_AHEAD_BYTES;
            });
            queued_bytes_ += cost;
            queue_.push_back({Received{std::move(result), arrived}, cost});
        }
        changed_.notify_all();
        if (last) return;
    }
}

InboundReader::Received InboundReader::next() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !queue_.empty(); });
    auto& [front, cost] = queue_.front();
    // What ended the input stays queued, for every later call.
    if (!std::holds_alternative<Inbound>(front.result)) return front;
    Received out = std::move(front);
    queued_bytes_ -= cost;
    queue_.pop_front();
    guard.unlock();
    changed_.notify_all();
    return out;
}

}  // namespace zv
