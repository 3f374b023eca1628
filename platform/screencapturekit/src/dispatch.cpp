// Serial queues drain on the shared task pool, as on the real system: a queue with pending work
// has exactly one drain job in the pool at a time.
#include <sck_model/dispatch.h>

#include <deque>
#include <list>
#include <system_error>
#include <thread>

#include "world_state.h"

namespace zv::sck {

namespace {

// Process-wide pool of worker threads; it grows whenever work arrives and no thread is idle,
// so blocking tasks cannot starve the ones they wait for. While a stream runs, an idle worker
// waits a while for the next job (a stream's samples come many times a second); once none
// runs, a worker that finds no work ends at once: a parked thread of this library would
// outlive the capture that needed it, and run on in unmapped code once the library is
// unloaded. Ended workers are joined by the next job's arrival and, at unload, by
// JoinPoolAtUnload below. The pool itself is never destroyed: work may still arrive while the
// process exits.
class TaskPool {
public:
    static TaskPool& shared() {
        static TaskPool* pool = new TaskPool;
        return *pool;
    }

    void run(std::function<void()> job) {
        std::list<Worker> ended;
        {
            std::lock_guard lock(mutex_);
            ended = take_ended();
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size()) {
                start_worker();
            } else {
                cv_.notify_one();
            }
        }
        join(ended);
    }

    void stream_began() {
        std::lock_guard lock(mutex_);
        ++runningStreams_;
    }
    void stream_ended() {
        std::lock_guard lock(mutex_);
        if (runningStreams_ > 0 && --runningStreams_ == 0) cv_.notify_all();
    }

    // For the next wait of each idle worker.
    void set_keep_idle(std::chrono::milliseconds keep) {
        std::lock_guard lock(mutex_);
        keepIdle_ = keep;
    }

    // Ends the idle workers, waits until every worker has ended or `deadline` passes, and joins
    // the ones that ended; true when none is left. From then on a worker ends as soon as it has
    // no job, even while a stream runs.
    bool join_all(std::chrono::steady_clock::time_point deadline) {
        std::list<Worker> ended;
        bool all;
        {
            std::unique_lock lock(mutex_);
            closing_ = true;
            cv_.notify_all();
            all = workerEnded_.wait_until(lock, deadline, [this] {
                for (const Worker& w : workers_) {
                    if (!w.ended) return false;
                }
                return true;
            });
            ended = take_ended();
        }
        join(ended);
        return all;
    }

private:
    struct Worker {
        std::thread thread;
        bool ended = false;  // guarded by mutex_
    };

    bool keep_idle() const { return runningStreams_ > 0 && !closing_; }

    // Under mutex_. Started under the lock, so the entry holds its thread before it can end.
    void start_worker() {
        workers_.emplace_back();
        Worker* self = &workers_.back();
        try {
            self->thread = std::thread([this, self] { work(*self); });
        } catch (const std::system_error&) {
            // No thread to be had: the job waits for a worker that is busy now.
            workers_.pop_back();
        }
    }

    void work(Worker& self) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                if (!keep_idle()) break;
                ++idle_;
                cv_.wait_for(lock, keepIdle_, [this] { return !jobs_.empty() || !keep_idle(); });
                --idle_;
                if (jobs_.empty()) break;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // captured state goes before the thread looks for more
            lock.lock();
        }
        self.ended = true;
        workerEnded_.notify_all();
    }

    // Under mutex_: the ended workers, to be joined outside it.
    std::list<Worker> take_ended() {
        std::list<Worker> ended;
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->ended) ended.splice(ended.end(), workers_, it);
            it = next;
        }
        return ended;
    }

    static void join(std::list<Worker>& ended) {
        for (Worker& w : ended) w.thread.join();  // ended: only its last instructions left
    }

    std::mutex mutex_;
    std::condition_variable cv_;           // idle workers: a job came, or keeping ended
    std::condition_variable workerEnded_;  // join_all
    std::deque<std::function<void()>> jobs_;
    std::list<Worker> workers_;  // stable addresses for the threads
    std::size_t idle_ = 0;
    std::size_t runningStreams_ = 0;
    bool closing_ = false;
    // How long an idle worker waits for a job while a stream runs.
    std::chrono::milliseconds keepIdle_ = detail::POOL_KEEP_IDLE;
};

// Unloading the library joins the workers; one still busy (a host that unloads, or exits,
// with a capture running) gets a moment to end, and is left to the process after that.
struct JoinPoolAtUnload {
    ~JoinPoolAtUnload() {
        (void)TaskPool::shared().join_all(std::chrono::steady_clock::now() +
                                          std::chrono::seconds(1));
    }
} joinPoolAtUnload;

}  // namespace

namespace detail {

void pool_stream_began() {
    TaskPool::shared().stream_began();
}
void pool_stream_ended() {
    TaskPool::shared().stream_ended();
}
void pool_set_keep_idle(std::chrono::milliseconds keep) {
    TaskPool::shared().set_keep_idle(keep);
}

}  // namespace detail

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
