// What the recording clients of the X11 and Wayland tests share: the events a client has
// received, the text of its key presses, and waiting for them. The client's thread adds events;
// a test reads and waits from any thread. A client keeps its own state beside the events under
// the same lock (update, read, wait_until), so one wake-up serves every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::testkit {

template <typename Event>
class EventLog {
public:
    using Callback = std::function<void(const Event&)>;

    // On the client's thread: hands the event to the callback (outside the lock), then stores
    // it, with `text` appended to the text.
    void add(Event event, std::string_view text) {
        Callback callback;
        {
            std::lock_guard guard(lock_);
            callback = callback_;
        }
        if (callback) callback(event);
        std::lock_guard guard(lock_);
        text_ += text;
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    // The text of every key press so far, in order.
    std::string text() const {
        std::lock_guard guard(lock_);
        return text_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        events_.clear();
        text_.clear();
    }
    // Waits until `done(events)` holds; false when `timeout` passes first.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout) const {
        return wait_until([&] { return done(events_); }, timeout);
    }
    // Waits until at least as much text as `text` has arrived; true when it is `text`.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return text_.size() >= text.size(); }) &&
               text_ == text;
    }
    // Called on the client's thread for every event, before it is stored (benchmarks).
    void on_event(Callback callback) {
        std::lock_guard guard(lock_);
        callback_ = std::move(callback);
    }

    // The client's own state: `change()` under the lock, then every waiter looks again.
    template <typename Change>
    void update(Change&& change) {
        std::lock_guard guard(lock_);
        std::forward<Change>(change)();
        changed_.notify_all();
    }
    template <typename Read>
    auto read(Read&& what) const {
        std::lock_guard guard(lock_);
        return std::forward<Read>(what)();
    }
    // Waits until `done()` holds under the lock; false when `timeout` passes first.
    template <typename Done>
    bool wait_until(Done&& done, std::chrono::milliseconds timeout) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, std::forward<Done>(done));
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::string text_;
    Callback callback_;
};

}  // namespace zv::testkit
