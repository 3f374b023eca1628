// Every thread the library starts, in one place, so that none outlives the call that ends its
// work: a host may unload the library once zv_stop_capture has returned, and a thread still
// running then would run on in unmapped code. A task is joined by whoever waits for it, or by
// the next wait of any caller; none is ever detached.
//
// Threads: any. Lifetime: one per library instance, never destroyed (a thread still running at
// process exit keeps its entry).
#pragma once

#include <chrono>
#include <functional>

namespace zv {

class LibraryTasks {
public:
    static LibraryTasks& shared();

    // Runs `body` on a thread of its own, with SIGPIPE blocked: a write to a connection that
    // ended (a server gone, a socket a stop shut down) fails there with EPIPE instead of ending
    // the host's process. False when no thread could be started (`body` is then dropped
    // without running).
    bool launch(std::function<void()> body);
    // Waits until every task has ended, or `deadline` passes, and joins the ones that ended.
    // True when none is left running. Called from a task, it only joins those that ended (the
    // others may be waiting for the caller) and returns false.
    bool join_all(std::chrono::steady_clock::time_point deadline);
    // Joins the tasks that have ended, waiting for none.
    void reap();
    // Tasks started and not yet joined (ended or not).
    std::size_t count() const;

    struct State;

private:
    LibraryTasks();
    State* state_;
};

}  // namespace zv
