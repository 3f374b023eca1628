#include "client_backlog.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zv::wlroots {
namespace {

// One established Unix stream socket as the kernel describes it.
struct SocketEntry {
    std::uint32_t inode = 0;
    std::uint32_t peer = 0;
    std::string name;  // the listening socket's address for an accepted end; empty when unbound
    ClientQueue queue;
};

bool read_entry(const nlmsghdr* header, SocketEntry& entry) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) return false;
    const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    if (message->udiag_type != SOCK_STREAM) return false;
    entry.inode = message->udiag_ino;
    entry.queue.inode = message->udiag_ino;
    auto length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*message)));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        const void* data = RTA_DATA(attribute);
        const std::size_t size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
            case UNIX_DIAG_NAME:
                entry.name.assign(static_cast<const char*>(data), size);
                break;
            case UNIX_DIAG_PEER:
                if (size >= sizeof(std::uint32_t))
                    std::memcpy(&entry.peer, data, sizeof entry.peer);
                break;
            case UNIX_DIAG_SHUTDOWN:
                // A peer that closes shuts our end down both ways.
                entry.queue.ended = size >= 1 && *static_cast<const std::uint8_t*>(data) != 0;
                break;
            case UNIX_DIAG_MEMINFO: {
                std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
                std::memcpy(info.data(), data, std::min(size, sizeof info));
                entry.queue.unread = info[SK_MEMINFO_WMEM_ALLOC];
                entry.queue.capacity = info[SK_MEMINFO_SNDBUF];
                break;
            }
            default:
                break;
        }
    }
    return true;
}

// Every established Unix stream socket; false when the kernel does not answer in full.
bool dump_sockets(int netlink, std::vector<SocketEntry>& out) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_ESTABLISHED;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_MEMINFO;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof ask)) {
        return false;
    }
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t got = ::recv(netlink, buffer.data(), buffer.size(), 0);
        if (got <= 0) return false;
        auto length = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            SocketEntry entry;
            if (read_entry(header, entry)) out.push_back(std::move(entry));
        }
    }
}

}  // namespace

ClientBacklog::ClientBacklog() {
    netlink_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink_ < 0) return;
    // The kernel answers a dump at once; a bound keeps a caller from waiting on one that does not.
    const timeval limit{0, 200'000};
    ::setsockopt(netlink_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

ClientBacklog::~ClientBacklog() {
    if (netlink_ >= 0) ::close(netlink_);
}

std::optional<std::vector<ClientQueue>> ClientBacklog::queues(int connection_fd) {
    struct stat ours {};
    if (netlink_ < 0 || ::fstat(connection_fd, &ours) != 0) return std::nullopt;
    std::vector<SocketEntry> sockets;
    if (!dump_sockets(netlink_, sockets)) return std::nullopt;
    const auto our_end = std::find_if(sockets.begin(), sockets.end(), [&](const SocketEntry& s) {
        return s.peer == static_cast<std::uint32_t>(ours.st_ino);
    });
    if (our_end == sockets.end() || our_end->name.empty()) return std::nullopt;
    std::vector<ClientQueue> out;
    for (const SocketEntry& s : sockets) {
        if (s.inode != our_end->inode && s.name == our_end->name) out.push_back(s.queue);
    }
    return out;
}

std::optional<bool> ClientBacklog::x_clients_read() {
    if (netlink_ < 0) return std::nullopt;
    std::vector<SocketEntry> sockets;
    if (!dump_sockets(netlink_, sockets)) return std::nullopt;
    // X servers listen at /tmp/.X11-unix/X<n>, and at the same name in the abstract space.
    const std::string_view prefix = "/tmp/.X11-unix/X";
    return std::all_of(sockets.begin(), sockets.end(), [&](const SocketEntry& s) {
        std::string_view name = s.name;
        if (!name.empty() && name.front() == '\0') name.remove_prefix(1);
        return name.substr(0, prefix.size()) != prefix || s.queue.unread == 0 || s.queue.ended;
    });
}

namespace {

// The inodes of the sockets a process holds open; nullopt when its descriptors cannot be read.
std::optional<std::vector<std::uint32_t>> sockets_of(const std::filesystem::path& process) {
    std::error_code error;
    std::vector<std::uint32_t> out;
    for (const auto& fd : std::filesystem::directory_iterator(process / "fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) {
            out.push_back(
                static_cast<std::uint32_t>(std::strtoul(target.c_str() + 8, nullptr, 10)));
        }
    }
    if (error) return std::nullopt;
    return out;
}

}  // namespace

bool ClientBacklog::serves_x_server(int connection_fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    std::vector<SocketEntry> sockets;
    if (netlink_ < 0 || ::getsockopt(connection_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.pid <= 0 || !dump_sockets(netlink_, sockets)) {
        return true;
    }
    const auto compositor = sockets_of("/proc/" + std::to_string(peer.pid));
    if (!compositor) return true;
    // Xwayland leaves the compositor's process tree; its connection is a socket pair whose
    // other end the compositor holds.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "Xwayland") continue;
        const auto ours = sockets_of(entry.path());
        if (!ours) return true;
        for (const SocketEntry& s : sockets) {
            if (std::find(ours->begin(), ours->end(), s.inode) == ours->end()) continue;
            if (std::find(compositor->begin(), compositor->end(), s.peer) != compositor->end()) {
                return true;
            }
        }
    }
    return false;
}

bool TextPacer::settled(Instant now, bool quiet) {
    if (!settle_begun_) settle_begun_ = now;
    if (!quiet) {
        quiet_since_.reset();
    } else if (!quiet_since_) {
        quiet_since_ = now;
    }
    const bool done = (quiet_since_ && now - *quiet_since_ >= ROUND_SETTLE) ||
                      now - *settle_begun_ >= ROUND_SETTLE_LIMIT;
    if (done) {
        settle_begun_.reset();
        quiet_since_.reset();
    }
    return done;
}

TextPacer::Step TextPacer::next(Instant now,
                                const std::optional<std::vector<ClientQueue>>& queues) {
    if (!queues) {
        behind_.clear();
        if (last_send_ && now < *last_send_ + SLICE_INTERVAL) return Step::Wait;
        last_send_ = now;
        return Step::Send;
    }
    for (const Behind& before : behind_) {
        // Its unread bytes are dropped when the client closes; the compositor's end stays a
        // little longer, shut down.
        const bool gone = std::none_of(queues->begin(), queues->end(), [&](const ClientQueue& q) {
            return q.inode == before.queue.inode && !q.ended;
        });
        if (gone) {
            behind_.clear();
            return Step::Lost;
        }
    }
    std::vector<Behind> behind;
    bool stalled = false;
    for (const ClientQueue& queue : *queues) {
        if (queue.ended || std::uint64_t{queue.unread} * BEHIND_SHARE <= queue.capacity) continue;
        Instant since = now;
        const auto before = std::find_if(behind_.begin(), behind_.end(), [&](const Behind& b) {
            return b.queue.inode == queue.inode;
        });
        if (before != behind_.end() && queue.unread >= before->queue.unread) since = before->since;
        if (now - since >= STALL_LIMIT) stalled = true;
        behind.push_back({queue, since});
    }
    behind_ = std::move(behind);
    if (stalled) return Step::GiveUp;
    if (!behind_.empty()) return Step::Wait;
    last_send_ = now;
    return Step::Send;
}

}  // namespace zv::wlroots
