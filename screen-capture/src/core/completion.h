// Waiting for a completion handler with a deadline. The handler may come late or never; the
// shared state lives as long as either side holds it, so a late handler is always safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zv {

// One value handed from a completion handler (any thread) to one waiter.
template <class T>
class Pending {
public:
    // Handler side. False when the waiter already gave up: the value is then the handler's to
    // dispose of.
    bool complete(T value) {
        std::lock_guard lock(mutex_);
        if (abandoned_) return false;
        value_.emplace(std::move(value));
        ready_.notify_all();
        return true;
    }

    // Waiter side: the value, or none when the deadline passed first (the waiter is then gone
    // for good and a later complete() returns false).
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return value_.has_value(); })) {
            abandoned_ = true;
            return std::nullopt;
        }
        return std::move(value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
    bool abandoned_ = false;
};

template <class T>
std::shared_ptr<Pending<T>> make_pending() {
    return std::make_shared<Pending<T>>();
}

}  // namespace zv
