#include "blocking_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace zv {

struct BlockingSockets::State {
    mutable std::mutex mutex;
    std::vector<std::pair<std::uint64_t, int>> sockets;  // guarded by mutex: handle, own fd
    std::uint64_t next = 1;                              // guarded by mutex
};

BlockingSockets& BlockingSockets::shared() {
    static BlockingSockets* SOCKETS = new BlockingSockets;
    return *SOCKETS;
}

BlockingSockets::BlockingSockets() : state_(new State) {}

std::uint64_t BlockingSockets::add(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return 0;
    std::lock_guard lock(state_->mutex);
    const std::uint64_t handle = state_->next++;
    state_->sockets.emplace_back(handle, own);
    return handle;
}

void BlockingSockets::remove(std::uint64_t handle) {
    if (handle == 0) return;
    int own = -1;
    {
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->sockets.begin(); it != state_->sockets.end(); ++it) {
            if (it->first != handle) continue;
            own = it->second;
            state_->sockets.erase(it);
            break;
        }
    }
    if (own >= 0) ::close(own);
}

void BlockingSockets::shut_down_all() {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->sockets) (void)::shutdown(entry.second, SHUT_RDWR);
}

std::size_t BlockingSockets::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->sockets.size();
}

}  // namespace zv
