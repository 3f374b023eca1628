#include "zv/x11_socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zv/log_escape.h"

namespace zv::x11socket {

bool wait_for(int fd, short events, Clock::time_point end) {
    for (;;) {
        // Rounded up: a wait that times out ends at or after `end`, never just before it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

int connect_to(int family, const sockaddr* address, socklen_t length, Clock::time_point end,
               bool& late) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto fail = [fd] {
        ::close(fd);
        return -1;
    };
    if (::connect(fd, address, length) == 0) return fd;
    if (errno != EINPROGRESS && errno != EAGAIN) return fail();
    if (!wait_for(fd, POLLOUT, end)) {
        late = true;
        return fail();
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return fail();
    return fd;
}

int connect_display(const std::string& host, int number, Clock::time_point end, bool& late) {
    if (host.empty() || host == "unix" || host[0] == '/') {
        const bool file_only = !host.empty() && host[0] == '/';
        const std::string path = file_only ? host : "/tmp/.X11-unix/X" + std::to_string(number);
        for (const bool abstract : {true, false}) {
            if (abstract && file_only) continue;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::size_t offset = abstract ? 1 : 0;
            if (path.size() + offset >= sizeof address.sun_path) return -1;
            std::memcpy(address.sun_path + offset, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                       path.size() + (abstract ? 0 : 1));
            const int fd =
                connect_to(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, end, late);
            if (fd >= 0 || late) return fd;
        }
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0 && !late; a = a->ai_next) {
        fd = connect_to(a->ai_family, a->ai_addr, a->ai_addrlen, end, late);
    }
    ::freeaddrinfo(found);
    return fd;
}

std::size_t read_fully(int fd, void* into, std::size_t size, Clock::time_point end) {
    auto* bytes = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size && wait_for(fd, POLLIN, end)) {
        const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return got;
}

bool send_fully(int fd, const void* from, std::size_t size, Clock::time_point end) {
    const auto* bytes = static_cast<const char*>(from);
    std::size_t sent = 0;
    while (sent < size) {
        if (!wait_for(fd, POLLOUT, end)) return false;
        const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return true;
}

void append_padded(std::string& out, const std::string& bytes) {
    out += bytes;
    out.append((4 - bytes.size() % 4) % 4, '\0');
}

bool well_formed_setup(std::string_view body) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(body[at]); };
    const auto u16 = [&](std::size_t at) {
        return std::size_t{byte(at)} | std::size_t{byte(at + 1)} << 8;
    };
    if (body.size() < 32 || byte(20) == 0) return false;
    std::size_t at = 32 + (u16(16) + 3) / 4 * 4 + 8 * std::size_t{byte(21)};
    for (std::size_t screen = 0; screen < byte(20); ++screen) {
        if (at + 40 > body.size()) return false;
        const std::size_t depths = byte(at + 39);
        at += 40;
        for (std::size_t d = 0; d < depths; ++d) {
            if (at + 8 > body.size()) return false;
            at += 8 + 24 * u16(at + 2);
        }
    }
    return at <= body.size();
}

std::string server_text(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return escape_control(text);
}

}  // namespace zv::x11socket
