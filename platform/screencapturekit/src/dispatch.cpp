// Serial queues drain on the shared task pool, as on the real system: a queue with pending work
// has exactly one drain job in the pool at a time.
#include <sck_model/dispatch.h>

#include <deque>
#include <thread>

namespace zv::sck {

namespace {

// Process-wide pool of detached worker threads; it grows whenever work arrives and no thread
// is idle, so blocking tasks cannot starve the ones they wait for. Never destroyed.
class TaskPool {
public:
    static TaskPool& shared() {
        static TaskPool* pool = new TaskPool;
        return *pool;
    }

    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size()) {
            std::thread([this] { work(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // captured state goes before the thread waits again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
};

}  // namespace

struct DispatchQueue::State : std::enable_shared_from_this<DispatchQueue::State> {
    std::string label;
    DispatchQoS qos;
    DispatchQueueAttributes attributes;
    DispatchAutoreleaseFrequency autoreleaseFrequency;
    std::shared_ptr<DispatchQueue> target;

    std::mutex mutex;  // guards items and draining
    std::deque<std::function<void()>> items;
    bool draining = false;

    void enqueue(std::function<void()> work) {
        if (attributes.concurrent) {
            TaskPool::shared().run(std::move(work));
            return;
        }
        std::lock_guard lock(mutex);
        items.push_back(std::move(work));
        if (!draining) {
            draining = true;
            TaskPool::shared().run([self = shared_from_this()] { self->drain(); });
        }
    }

    void drain() {
        std::unique_lock lock(mutex);
        while (!items.empty()) {
            std::function<void()> item = std::move(items.front());
            items.pop_front();
            lock.unlock();
            item();
            item = nullptr;
            lock.lock();
        }
        draining = false;
    }
};

std::shared_ptr<DispatchQueue> DispatchQueue::make(
    std::string label, DispatchQoS qos, DispatchQueueAttributes attributes,
    DispatchAutoreleaseFrequency autoreleaseFrequency, std::shared_ptr<DispatchQueue> target) {
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    state->qos = qos;
    state->attributes = attributes;
    state->autoreleaseFrequency = autoreleaseFrequency;
    state->target = std::move(target);
    return std::make_shared<DispatchQueue>(std::move(state));
}

void DispatchQueue::async(std::function<void()> work) {
    state_->enqueue(std::move(work));
}

void DispatchQueue::sync(const std::function<void()>& work) {
    DispatchSemaphore done(0);
    state_->enqueue([&] {
        work();
        done.signal();
    });
    done.wait();
}

const std::string& DispatchQueue::label() const {
    return state_->label;
}
DispatchQoS DispatchQueue::qos() const {
    return state_->qos;
}
DispatchQueueAttributes DispatchQueue::attributes() const {
    return state_->attributes;
}
DispatchAutoreleaseFrequency DispatchQueue::autoreleaseFrequency() const {
    return state_->autoreleaseFrequency;
}
const std::shared_ptr<DispatchQueue>& DispatchQueue::target() const {
    return state_->target;
}

long DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    bool woke = waiters_ > 0;
    cv_.notify_one();
    return woke ? 1 : 0;
}

DispatchTimeoutResult DispatchSemaphore::wait(DispatchTime deadline) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    auto ready = [this] { return value_ > 0; };
    bool got;
    if (deadline.uptime == std::chrono::steady_clock::time_point::max()) {
        cv_.wait(lock, ready);
        got = true;
    } else {
        got = cv_.wait_until(lock, deadline.uptime, ready);
    }
    --waiters_;
    if (!got) return DispatchTimeoutResult::timedOut;
    --value_;
    return DispatchTimeoutResult::success;
}

void Task::launch(std::function<void()> body, std::optional<TaskPriority>) {
    TaskPool::shared().run(std::move(body));
}

}  // namespace zv::sck
