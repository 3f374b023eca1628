#include "server_probe.h"

#include <X11/Xauth.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>

#include <zv/log_escape.h>
#include <zv/x11_socket.h>

namespace zv::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using x11socket::append_padded;
using x11socket::read_fully;
using x11socket::send_fully;
using x11socket::server_text;
using x11socket::well_formed_setup;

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
    bool late = false;
    const int fd = x11socket::connect_display(address->host, address->number, end, late);
    if (late) return say(ProbeResult::Silent, "display did not accept in time");
    if (fd < 0) return say(ProbeResult::Refused, "cannot open display");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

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
