// What a compositor has sent its clients that they have not read yet, and when a text may send
// more. A compositor that cannot write to a client whose socket is full ends that client, so a
// text goes only as fast as the slowest client takes in what reaches it. The kernel's table of
// Unix sockets (sock_diag) tells, for each of the compositor's connections, how much it holds
// unread and how much it may hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "service/clock.h"

namespace zv::wlroots {

// One connection of the compositor to a client, seen from the compositor's end.
struct ClientQueue {
    std::uint32_t inode = 0;     // the compositor's end
    std::uint32_t unread = 0;    // bytes sent and not yet read, as the kernel charges them
    std::uint32_t capacity = 0;  // what the kernel lets the end hold before a write fails
    bool ended = false;          // the client has closed its end
};

// The queues of the compositor's other clients: every connection accepted on the listening
// socket that `connection_fd` (our own connection to it) reached, ours left out. Not copyable;
// one netlink socket for its life.
class ClientBacklog {
public:
    ClientBacklog();
    ~ClientBacklog();
    ClientBacklog(const ClientBacklog&) = delete;
    ClientBacklog& operator=(const ClientBacklog&) = delete;

    // nullopt when the kernel does not say (no sock_diag, another network namespace, a
    // compositor reached through a socket pair).
    std::optional<std::vector<ClientQueue>> queues(int connection_fd);
    // Every client of a local X server (Xwayland among them) has read all it was sent; nullopt
    // when the kernel does not say.
    std::optional<bool> x_clients_read();

    // The compositor at the other end of `connection_fd` has an X server (Xwayland) among its
    // clients; true also when that cannot be told.
    bool serves_x_server(int connection_fd);

private:
    int netlink_ = -1;
};

// When the next slice of a text goes. With the queues known, a slice goes once no client holds
// more than a BEHIND_SHARE of its capacity unread; without them, SLICE_INTERVAL after the last.
// A client that is behind and reads nothing for STALL_LIMIT has stopped reading: the text gives
// up rather than fill its socket, which would make the compositor end it. A client that was
// behind and whose connection is gone at the next look went away with input unread (the
// compositor ended it, or it ended): the text did not reach it.
class TextPacer {
public:
    enum class Step { Send, Wait, GiveUp, Lost };

    static constexpr std::chrono::milliseconds SLICE_INTERVAL{10};
    static constexpr std::uint32_t BEHIND_SHARE = 4;  // a quarter of the capacity
    static constexpr std::chrono::seconds STALL_LIMIT{10};

    Step next(Instant now, const std::optional<std::vector<ClientQueue>>& queues);

    // Before a keymap change in the middle of a text. An X client translates a key with the
    // keymap it holds when it reads the key, and Xwayland applies a new keymap before the keys
    // it still has queued: the change waits until every client has been `quiet` (read all it
    // was sent, X clients too) for ROUND_SETTLE, or ROUND_SETTLE_LIMIT has passed.
    static constexpr std::chrono::milliseconds ROUND_SETTLE{30};
    static constexpr std::chrono::milliseconds ROUND_SETTLE_LIMIT{2000};
    bool settled(Instant now, bool quiet);

private:
    // A client that is behind: its queue at the last look, and since when it has read nothing.
    struct Behind {
        ClientQueue queue;
        Instant since;
    };
    std::optional<Instant> last_send_;
    std::vector<Behind> behind_;
    std::optional<Instant> settle_begun_;
    std::optional<Instant> quiet_since_;
};

}  // namespace zv::wlroots
