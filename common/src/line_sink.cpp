#include "zv/line_sink.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zv {

// Shared by the sink and its thread, so a thread left behind in a blocked write never touches
// freed memory. Every member below `lock` is guarded by it.
struct LineSink::State {
    // A queued line, or (dropped > 0) the place in the stream where that many lines were lost.
    struct Entry {
        std::string line;
        std::uint64_t dropped = 0;
    };

    State(std::size_t max_bytes, Writer w, DropNotice n)
        : max_queued_bytes(max_bytes), writer(std::move(w)), drop_notice(std::move(n)) {}

    const std::size_t max_queued_bytes;
    const Writer writer;
    const DropNotice drop_notice;

    mutable std::mutex lock;
    std::condition_variable wake;     // the thread: work arrived or stop asked
    std::condition_variable written;  // drain() and the destructor: progress was made
    std::deque<Entry> queue;
    std::size_t queued_bytes = 0;
    std::uint64_t accepted = 0;  // entries ever queued
    std::uint64_t done = 0;      // entries the thread has finished with
    std::uint64_t dropped_total = 0;
    bool failed = false;
    bool stop = false;     // the sink is going: posts are refused
    bool park = false;     // the thread ends once the queue is empty
    bool running = false;  // a thread was started and not yet joined or abandoned
    bool finished = false;  // that thread has left its loop
    std::thread thread;

    void run();
    // Under `lock`: a thread for the queue, unless one is still working on it. Returns a
    // thread that has ended, to be joined outside the lock.
    std::thread ensure_running(const std::shared_ptr<State>& self);
};

void LineSink::State::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [&] { return stop || park || !queue.empty(); });
        if (queue.empty()) break;
        Entry entry = std::move(queue.front());
        queue.pop_front();
        queued_bytes -= entry.line.size();
        guard.unlock();
        // The destination is written without the lock, so posting never waits for it.
        bool ok = true;
        if (!failed) ok = entry.dropped ? writer(drop_notice(entry.dropped)) : writer(entry.line);
        guard.lock();
        if (!ok) failed = true;
        ++done;
        written.notify_all();
    }
    finished = true;
    written.notify_all();
}

std::thread LineSink::State::ensure_running(const std::shared_ptr<State>& self) {
    std::thread ended;
    if (running && !finished) return ended;  // a parking thread still writes what is queued
    if (running) ended = std::move(thread);  // left its loop: only its last instructions remain
    running = true;
    finished = false;
    park = false;
    try {
        thread = std::thread([self] { self->run(); });
    } catch (const std::system_error&) {
        running = false;  // the lines wait for the next post to try again
    }
    return ended;
}

LineSink::LineSink(std::size_t max_queued_bytes, Writer writer, DropNotice drop_notice)
    : state_(std::make_shared<State>(max_queued_bytes, std::move(writer), std::move(drop_notice))) {}

LineSink::~LineSink() {
    (void)close(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
}

bool LineSink::close(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(state_->lock);
    State& s = *state_;
    s.stop = true;
    s.wake.notify_all();
    s.written.wait_until(guard, deadline, [&] { return !s.running || s.finished; });
    if (!s.running) return true;
    std::thread thread = std::move(s.thread);
    const bool ended = s.finished;
    s.running = false;
    guard.unlock();
    if (ended) {
        thread.join();
    } else {
        thread.detach();
    }
    return ended;
}

bool LineSink::stop_writer(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(state_->lock);
    State& s = *state_;
    if (!s.running) return true;
    s.park = true;
    s.wake.notify_all();
    if (!s.written.wait_until(guard, deadline, [&] { return !s.running || s.finished; })) {
        return false;  // still writing: it ends by itself once the queue is empty
    }
    if (!s.running) return true;  // another caller joined it
    std::thread thread = std::move(s.thread);
    s.running = false;
    guard.unlock();
    thread.join();
    return true;
}

void LineSink::post(std::string line) {
    std::thread ended;
    std::unique_lock<std::mutex> guard(state_->lock);
    State& s = *state_;
    if (s.failed || s.stop) return;
    ended = s.ensure_running(state_);
    if (s.queued_bytes + line.size() > s.max_queued_bytes) {
        ++s.dropped_total;
        if (!s.queue.empty() && s.queue.back().dropped) {
            ++s.queue.back().dropped;
        } else {
            s.queue.push_back({std::string(), 1});
            ++s.accepted;
        }
    } else {
        s.queued_bytes += line.size();
        s.queue.push_back({std::move(line), 0});
        ++s.accepted;
    }
    s.wake.notify_one();
    guard.unlock();
    if (ended.joinable()) ended.join();
}

bool LineSink::drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(state_->lock);
    const std::uint64_t target = state_->accepted;
    return state_->written.wait_until(guard, deadline, [&] { return state_->done >= target; });
}

std::uint64_t LineSink::dropped_total() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->dropped_total;
}

}  // namespace zv
