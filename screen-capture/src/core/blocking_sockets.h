// Sockets to servers the library's threads may wait on without end (a server that stops
// answering in the middle of a reply), so that a stop can break those waits: a read or write
// on a socket that is shut down returns at once, and the task waiting in it ends.
//
// Threads: any. Each entry holds a descriptor of its own for the socket (a dup), so shutting
// it down never meets a descriptor number that its owner closed and the process reused.
// Lifetime: one per library instance, never destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

class BlockingSockets {
public:
    static BlockingSockets& shared();

    // Registers the socket behind `fd` (the caller keeps `fd`); a handle for remove, or 0 when
    // no descriptor could be had (the socket then cannot be broken by a stop).
    std::uint64_t add(int fd);
    // Unregisters and closes the entry's own descriptor. 0: nothing.
    void remove(std::uint64_t handle);
    // Shuts down every registered socket: what is waiting on one sees the connection end.
    void shut_down_all();
    // Sockets registered now.
    std::size_t count() const;

    struct State;

private:
    BlockingSockets();
    State* state_;
};

}  // namespace zv
