#include "library_tasks.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace zv {

struct LibraryTasks::State {
    struct Task {
        std::thread thread;
        bool ended = false;  // guarded by mutex
    };
    mutable std::mutex mutex;
    std::condition_variable ended;  // with mutex
    std::list<Task> tasks;          // guarded by mutex; stable addresses for the threads

    // Takes the ended tasks out, under the lock, so they are joined outside it.
    std::list<Task> take_ended(std::thread::id self) {
        std::list<Task> done;
        for (auto it = tasks.begin(); it != tasks.end();) {
            auto next = std::next(it);
            if (it->ended && it->thread.get_id() != self) done.splice(done.end(), tasks, it);
            it = next;
        }
        return done;
    }
    static void join(std::list<Task>& done) {
        for (Task& task : done) task.thread.join();  // ended: only its last instructions left
    }
};

LibraryTasks& LibraryTasks::shared() {
    static LibraryTasks* TASKS = new LibraryTasks;
    return *TASKS;
}

LibraryTasks::LibraryTasks() : state_(new State) {}

bool LibraryTasks::launch(std::function<void()> body) {
    reap();
    State* state = state_;
    std::unique_lock lock(state->mutex);
    state->tasks.emplace_back();
    State::Task* task = &state->tasks.back();
    try {
        // Started under the lock, so the entry holds its thread before the task can end.
        task->thread = std::thread([state, task, body = std::move(body)]() mutable {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            (void)pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            body();
            body = nullptr;  // what it captured goes before the task counts as ended
            std::lock_guard done(state->mutex);
            task->ended = true;
            state->ended.notify_all();
        });
    } catch (const std::system_error&) {
        state->tasks.pop_back();
        return false;
    }
    return true;
}

bool LibraryTasks::join_all(std::chrono::steady_clock::time_point deadline) {
    const std::thread::id self = std::this_thread::get_id();
    std::list<State::Task> done;
    bool all;
    {
        std::unique_lock lock(state_->mutex);
        // A task (a capture thread calling the host's stop callback) never waits for the
        // others: they may be waiting for it to end.
        for (const State::Task& task : state_->tasks) {
            if (task.thread.get_id() == self) {
                done = state_->take_ended(self);
                lock.unlock();
                State::join(done);
                return false;
            }
        }
        auto settled = [&] {
            for (const State::Task& task : state_->tasks) {
                if (!task.ended && task.thread.get_id() != self) return false;
            }
            return true;
        };
        all = state_->ended.wait_until(lock, deadline, settled);
        done = state_->take_ended(self);
    }
    State::join(done);
    return all;
}

void LibraryTasks::reap() {
    std::list<State::Task> done;
    {
        std::lock_guard lock(state_->mutex);
        done = state_->take_ended(std::this_thread::get_id());
    }
    State::join(done);
}

std::size_t LibraryTasks::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

}  // namespace zv
