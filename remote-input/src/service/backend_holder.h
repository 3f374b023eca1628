// The one backend object of server mode and the lock every call on it is made under.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "service/backend.h"

namespace zv {

// Owns the backend until the process ends. The only way to reach the backend is run(), which
// makes the call under the backend lock: the outermost lock of server mode (see App).
//
// The lock is handed out first come, first served. A request that posts many events runs one
// slice per run(); the watchdog, once it waits, gets the backend between two slices, however
// quickly the request handler asks again.
class BackendHolder {
public:
    explicit BackendHolder(std::unique_ptr<InputBackend> backend) : backend_(std::move(backend)) {}

    // Calls `call(backend)` under the backend lock and returns what it returns. Any thread;
    // never call run() from inside `call`.
    template <typename Call>
    decltype(auto) run(Call&& call) {
        const Turn turn(*this);
        return std::forward<Call>(call)(*backend_);
    }

    // Lets go of the input lock and of every key, button and modifier the helper holds down.
    // Used wherever a session ends: session_end, revocation, and the end of server mode.
    void release_everything() {
        run([](InputBackend& backend) {
            backend.set_lock(false);
            backend.reset_input_state();
        });
    }

private:
    // One holder's turn at the backend, from construction to destruction.
    class Turn {
    public:
        explicit Turn(BackendHolder& holder) : holder_(holder) {
            std::unique_lock guard(holder_.lock_);
            const std::uint64_t ticket = holder_.next_ticket_++;
            holder_.turn_over_.wait(guard, [&] { return holder_.serving_ == ticket; });
        }
        ~Turn() {
            {
                std::lock_guard guard(holder_.lock_);
                ++holder_.serving_;
            }
            holder_.turn_over_.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        BackendHolder& holder_;
    };

    std::mutex lock_;  // guards the tickets only; held for no backend call
    std::condition_variable turn_over_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    std::unique_ptr<InputBackend> backend_;
};

}  // namespace zv
