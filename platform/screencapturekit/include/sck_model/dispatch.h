// Stand-in for Dispatch and the concurrent task pool: serial queues with a label and quality of
// service, counting semaphores with deadlines, and detached tasks on a shared pool of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zv::sck {

enum class DispatchQoS {
    unspecified,
    background,
    utility,
    defaultQoS,
    userInitiated,
    userInteractive
};

struct DispatchQueueAttributes {
    bool concurrent = false;  // none of the attributes set means serial
};

enum class DispatchAutoreleaseFrequency { inherit, workItem, never };

struct DispatchTime {
    std::chrono::steady_clock::time_point uptime;

    static DispatchTime now() { return {std::chrono::steady_clock::now()}; }
    static DispatchTime distantFuture() { return {std::chrono::steady_clock::time_point::max()}; }
    template <class Rep, class Period>
    DispatchTime operator+(std::chrono::duration<Rep, Period> d) const {
        return {uptime + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d)};
    }
    DispatchTime operator+(double seconds) const {
        return *this + std::chrono::duration<double>(seconds);
    }
};

enum class DispatchTimeoutResult { success, timedOut };

// A queue runs its work items one at a time in submission order (serial) on threads of the
// shared pool. The queue's state lives until its last queued item has run, even after the
// last handle is gone. Thread-safe.
class DispatchQueue {
public:
    struct State;

    static std::shared_ptr<DispatchQueue> make(
        std::string label, DispatchQoS qos = DispatchQoS::unspecified,
        DispatchQueueAttributes attributes = {},
        DispatchAutoreleaseFrequency autoreleaseFrequency = DispatchAutoreleaseFrequency::inherit,
        std::shared_ptr<DispatchQueue> target = nullptr);

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it. Never call it from the queue's own items.
    void sync(const std::function<void()>& work);

    const std::string& label() const;
    DispatchQoS qos() const;
    DispatchQueueAttributes attributes() const;
    DispatchAutoreleaseFrequency autoreleaseFrequency() const;
    const std::shared_ptr<DispatchQueue>& target() const;

    explicit DispatchQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Counting semaphore. wait() blocks until a signal is available or the deadline passes.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value) : value_(value) {}
    // Returns non-zero when a waiter was woken.
    long signal();
    void wait() { (void)wait(DispatchTime::distantFuture()); }
    DispatchTimeoutResult wait(DispatchTime deadline);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
    long waiters_ = 0;
};

enum class TaskPriority { background, utility, low, medium, high, userInitiated };

// Detached asynchronous work on the concurrent task pool. The pool grows while every thread
// is busy, so a task may block waiting for another task.
class Task {
public:
    static void launch(std::function<void()> body, std::optional<TaskPriority> priority = {});
};

}  // namespace zv::sck
