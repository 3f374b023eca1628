#include "zv/line_sink.h"

#include <condition_variable>
#include <deque>
#include <mutex>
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
    bool stop = false;
    bool finished = false;

    void run();
};

void LineSink::State::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [&] { return stop || !queue.empty(); });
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

LineSink::LineSink(std::size_t max_queued_bytes, Writer writer, DropNotice drop_notice)
    : state_(std::make_shared<State>(max_queued_bytes, std::move(writer), std::move(drop_notice))) {
    std::thread([state = state_] { state->run(); }).detach();
}

LineSink::~LineSink() {
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->stop = true;
    state_->wake.notify_all();
    state_->written.wait_for(guard, std::chrono::milliseconds(500),
                             [&] { return state_->finished; });
}

void LineSink::post(std::string line) {
    std::lock_guard<std::mutex> guard(state_->lock);
    State& s = *state_;
    if (s.failed || s.stop) return;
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
