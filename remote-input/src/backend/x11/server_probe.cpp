#include "server_probe.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <zv/log_escape.h>

namespace zv::x11 {
namespace {

using Clock = std::chrono::steady_clock;

struct Address {
    std::string host;  // empty or "unix": the local socket
    int number = 0;
};

std::optional<Address> parse(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos || name.empty() || name[0] == '/') return std::nullopt;
    Address a;
    a.host = name.substr(0, colon);
    // "host::N" is DECnet; not ours to check.
    if (!a.host.empty() && a.host.back() == ':') return std::nullopt;
    const char* first = name.data() + colon + 1;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, a.number);
    if (ec != std::errc() || end == first || a.number < 0 || a.number > 65535 - 6000) {
        return std::nullopt;
    }
    if (end != last && *end != '.') return std::nullopt;
    return a;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int remaining_ms(Clock::time_point end) {
    // Rounded up: a wait that times out ends at or after `end`, never just before it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool wait_for(int fd, short events, Clock::time_point end) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(end));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Connects without blocking past `end`. -1 refused or failed, -2 timed out.
int connect_by(int family, const sockaddr* address, socklen_t length, Clock::time_point end,
               std::vector<int>& owned) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    owned.push_back(fd);
    if (::connect(fd, address, length) == 0) return fd;
    if (errno != EINPROGRESS && errno != EAGAIN) return -1;
    if (!wait_for(fd, POLLOUT, end)) return -2;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return -1;
    return fd;
}

int connect_local(int number, Clock::time_point end, std::vector<int>& owned) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    int result = -1;
    // The abstract address first, as the libraries do, then the socket file.
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                   path.size() + (abstract ? 0 : 1));
        result =
            connect_by(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, end, owned);
        if (result >= 0 || result == -2) return result;
    }
    return result;
}

int connect_tcp(const std::string& host, int number, Clock::time_point end,
                std::vector<int>& owned) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + number);
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
        result = connect_by(a->ai_family, a->ai_addr, a->ai_addrlen, end, owned);
        if (result == -2) break;
    }
    ::freeaddrinfo(found);
    return result;
}

// The cookie the libraries would present for a local display: the best entry of the
// authority file for this host and display number. `other` when that entry is of a kind this
// check cannot present.
struct Cookie {
    std::string name;
    std::string data;
    bool other = false;
};

Cookie local_cookie(int number) {
    Cookie cookie;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return cookie;
    const std::string display = std::to_string(number);
    static const char MIT[] = "MIT-MAGIC-COOKIE-1";
    static const char XDM[] = "XDM-AUTHORIZATION-1";
    char* names[] = {const_cast<char*>(MIT), const_cast<char*>(XDM)};
    int lengths[] = {static_cast<int>(sizeof MIT - 1), static_cast<int>(sizeof XDM - 1)};
    Xauth* entry = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)),
                                        host, static_cast<unsigned short>(display.size()),
                                        display.c_str(), 2, names, lengths);
    if (entry == nullptr) return cookie;
    cookie.name.assign(entry->name, entry->name_length);
    cookie.data.assign(entry->data, entry->data_length);
    cookie.other = cookie.name != MIT;
    XauDisposeAuth(entry);
    return cookie;
}

void append_padded(std::string& out, const std::string& bytes) {
    out += bytes;
    out.append((4 - bytes.size() % 4) % 4, '\0');
}

// How many of `size` bytes came before the end of the stream, an error or `end`.
std::size_t read_fully(int fd, void* into, std::size_t size, Clock::time_point end) {
    auto* bytes = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size) {
        if (!wait_for(fd, POLLIN, end)) break;
        const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
        if (n == 0) break;
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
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

// A server's own words for a log line: padding and a final line break dropped, the rest
// escaped so that nothing in it can end the line or forge another.
std::string server_text(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return escape_control(text);
}

// Whether a Success answer's body (little-endian, as asked) holds what its counts say: the
// vendor, the pixmap formats and at least one screen with its depths and visuals.
bool well_formed_setup(const std::string& body) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(body[at]); };
    const auto u16 = [&](std::size_t at) {
        return std::size_t{byte(at)} | std::size_t{byte(at + 1)} << 8;
    };
    if (body.size() < 32) return false;
    const std::size_t screens = byte(20);
    std::size_t at = 32 + (u16(16) + 3) / 4 * 4 + 8 * std::size_t{byte(21)};
    if (screens == 0) return false;
    for (std::size_t s = 0; s < screens; ++s) {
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

}  // namespace

ProbeResult probe_server(const std::string& name, std::chrono::milliseconds deadline,
                         std::string* why, std::string* peer) {
    const auto say = [why](ProbeResult result, const std::string& text) {
        if (why != nullptr) *why = text;
        return result;
    };
    const std::optional<Address> address = parse(name);
    if (!address) return ProbeResult::Unchecked;
    const Clock::time_point end = Clock::now() + deadline;
    std::vector<int> owned;
    const int fd = address->host.empty() || address->host == "unix"
                       ? connect_local(address->number, end, owned)
                       : connect_tcp(address->host, address->number, end, owned);
    std::vector<std::unique_ptr<Fd>> closers;
    for (const int o : owned) closers.push_back(std::make_unique<Fd>(o));
    if (fd == -2) return say(ProbeResult::Silent, "display did not accept in time");
    if (fd < 0) return say(ProbeResult::Refused, "cannot open display");

    // The connection setup of the core protocol: little-endian, version 11.0, with the cookie
    // the libraries would present. Any server greets it with its verdict.
    const bool local = address->host.empty() || address->host == "unix";
    const Cookie cookie = local ? local_cookie(address->number) : Cookie{};
    const bool presented = !cookie.other && !cookie.name.empty();
    std::string setup = {'l', 0, 11, 0, 0, 0};
    const auto length16 = [&](std::size_t n) {
        setup += static_cast<char>(n & 0xFF);
        setup += static_cast<char>((n >> 8) & 0xFF);
    };
    length16(presented ? cookie.name.size() : 0);
    length16(presented ? cookie.data.size() : 0);
    setup.append(2, '\0');
    if (presented) {
        append_padded(setup, cookie.name);
        append_padded(setup, cookie.data);
    }
    if (!send_fully(fd, setup.data(), setup.size(), end)) {
        return say(Clock::now() >= end ? ProbeResult::Silent : ProbeResult::Refused,
                   Clock::now() >= end ? "display did not answer in time" : "cannot open display");
    }
    unsigned char greeting[8] = {};
    if (read_fully(fd, greeting, sizeof greeting, end) != sizeof greeting) {
        return say(Clock::now() >= end ? ProbeResult::Silent : ProbeResult::Garbage,
                   Clock::now() >= end ? "display did not answer in time"
                                       : "display did not answer as an X server");
    }
    // Failed (0) and Success (1) carry the protocol version; Authenticate (2) only padding.
    const bool versioned = greeting[0] <= 1 && greeting[2] == 11 && greeting[3] == 0;
    if (!(versioned || greeting[0] == 2)) {
        return say(ProbeResult::Garbage, "display did not answer as an X server");
    }
    // The whole answer, in the length its header gives: a server that stops short (or states
    // more than it sends) is one that does not answer.
    std::string body(static_cast<std::size_t>(greeting[6] | greeting[7] << 8) * 4, '\0');
    if (read_fully(fd, body.data(), body.size(), end) != body.size()) {
        return say(Clock::now() >= end ? ProbeResult::Silent : ProbeResult::Garbage,
                   Clock::now() >= end ? "display did not answer in time"
                                       : "display did not answer as an X server");
    }
    if (greeting[0] == 2) {
        // A further exchange the libraries cannot hold: they would fail, printing the reason.
        return say(ProbeResult::Refused,
                   "display asks for further authentication: " + server_text(body));
    }
    if (greeting[0] == 0) {
        // Refused with what the libraries would have presented (or when they would have to
        // present a cookie this check cannot): their answer would be the same.
        if (cookie.other || (!local && cookie.name.empty())) return ProbeResult::Answers;
        return say(ProbeResult::Refused,
                   "display refused the connection: " + server_text(body.substr(0, greeting[1])));
    }
    if (!well_formed_setup(body)) {
        return say(ProbeResult::Garbage, "display did not answer as an X server");
    }
    // Accepted: the server must also answer a request, as the libraries' first ones must be.
    static const unsigned char GET_INPUT_FOCUS[4] = {43, 0, 1, 0};
    if (!send_fully(fd, GET_INPUT_FOCUS, sizeof GET_INPUT_FOCUS, end)) {
        return say(ProbeResult::Silent, "display did not answer in time");
    }
    unsigned char reply[32] = {};
    if (read_fully(fd, reply, sizeof reply, end) != sizeof reply) {
        return say(Clock::now() >= end ? ProbeResult::Silent : ProbeResult::Garbage,
                   Clock::now() >= end ? "display did not answer in time"
                                       : "display did not answer as an X server");
    }
    if (reply[0] != 1 || reply[2] != 1 || reply[3] != 0) {
        return say(ProbeResult::Garbage, "display did not answer as an X server");
    }
    if (peer != nullptr) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            peer->assign(reinterpret_cast<const char*>(&address), length);
        }
    }
    return ProbeResult::Answers;
}

}  // namespace zv::x11
