#include "fake_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zv::x11test {
namespace {

// Numbers well above what real servers on a desktop take; another process's fake or Xvfb
// holding one only moves us on.
constexpr int FIRST_NUMBER = 3400;
constexpr int LAST_NUMBER = 4400;

class Writer {
public:
    explicit Writer(bool big) : big_(big) {}
    void u8(unsigned v) { out_ += static_cast<char>(v & 0xFF); }
    void u16(unsigned v) {
        if (big_) {
            u8(v >> 8);
            u8(v);
        } else {
            u8(v);
            u8(v >> 8);
        }
    }
    void u32(unsigned long v) {
        if (big_) {
            u16(static_cast<unsigned>(v >> 16));
            u16(static_cast<unsigned>(v & 0xFFFF));
        } else {
            u16(static_cast<unsigned>(v & 0xFFFF));
            u16(static_cast<unsigned>(v >> 16));
        }
    }
    void bytes(const std::string& b) { out_ += b; }
    void pad() { out_.append((4 - out_.size() % 4) % 4, '\0'); }
    std::string& out() { return out_; }

private:
    bool big_;
    std::string out_;
};

std::size_t padded(std::size_t n) {
    return (n + 3) / 4 * 4;
}

// The body of a Success answer: one 1024x768 TrueColor screen of depth 24.
std::string valid_setup(bool big) {
    Writer w(big);
    const std::string vendor = "Fake X server";
    w.u32(12000000);    // release
    w.u32(0x00200000);  // resource id base
    w.u32(0x001FFFFF);  // resource id mask
    w.u32(256);         // motion buffer size
    w.u16(static_cast<unsigned>(vendor.size()));
    w.u16(65535);  // maximum request length
    w.u8(1);       // screens
    w.u8(2);       // pixmap formats
    w.u8(0);       // image byte order: LSBFirst
    w.u8(0);       // bitmap bit order: LSBFirst
    w.u8(32);      // scanline unit
    w.u8(32);      // scanline pad
    w.u8(8);       // min keycode
    w.u8(255);     // max keycode
    w.u32(0);
    w.bytes(vendor);
    w.pad();
    for (const unsigned depth : {1u, 24u}) {
        w.u8(depth);
        w.u8(depth == 1 ? 1 : 32);  // bits per pixel
        w.u8(32);                   // scanline pad
        w.bytes(std::string(5, '\0'));
    }
    w.u32(0x00000100);  // root window
    w.u32(0x00000020);  // default colormap
    w.u32(0x00FFFFFF);  // white
    w.u32(0);           // black
    w.u32(0);           // current input masks
    w.u16(1024);
    w.u16(768);
    w.u16(271);
    w.u16(203);
    w.u16(1);     // min installed maps
    w.u16(1);     // max installed maps
    w.u32(0x21);  // root visual
    w.u8(0);      // backing stores: Never
    w.u8(0);      // save unders
    w.u8(24);     // root depth
    w.u8(1);      // depths
    w.u8(24);
    w.u8(0);
    w.u16(1);  // visuals
    w.u32(0);
    w.u32(0x21);
    w.u8(4);  // TrueColor
    w.u8(8);  // bits per rgb
    w.u16(256);
    w.u32(0xFF0000);
    w.u32(0x00FF00);
    w.u32(0x0000FF);
    w.u32(0);
    return w.out();
}

// Reads what a client sends first (its byte order, protocol version and authorization), at
// most until `limit` or until `wake` is readable. `big` from the client's byte-order byte.
void read_client_setup(int client, int wake, bool& big) {
    std::string got;
    std::size_t wanted = 12;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd fds[2] = {{client, POLLIN, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (fds[1].revents & POLLIN) != 0) return;
        char buffer[512];
        const ssize_t r = ::recv(client, buffer, sizeof buffer, 0);
        if (r <= 0) return;
        got.append(buffer, static_cast<std::size_t>(r));
        if (got.size() >= 12 && wanted == 12) {
            big = got[0] == 'B';
            const auto u16 = [&](std::size_t at) {
                const auto a = static_cast<unsigned char>(got[at]);
                const auto b = static_cast<unsigned char>(got[at + 1]);
                return big ? (a << 8 | b) : (b << 8 | a);
            };
            wanted = 12 + padded(static_cast<std::size_t>(u16(6))) +
                     padded(static_cast<std::size_t>(u16(8)));
        }
    }
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string fake_x_answer(const FakeXServer::Script& script, bool big) {
    using Answer = FakeXServer::Answer;
    Writer w(big);
    const auto versioned = [&](unsigned status, unsigned second, std::size_t words) {
        w.u8(status);
        w.u8(second);
        w.u16(11);
        w.u16(0);
        w.u16(static_cast<unsigned>(words));
    };
    switch (script.answer) {
        case Answer::Nothing:
            break;
        case Answer::NotX:
            w.bytes("HTTP/1.1 400 Bad Request\r\n\r\n");
            break;
        case Answer::StallAfterGreeting:
            versioned(1, 0, valid_setup(big).size() / 4);
            break;
        case Answer::HugeLength:
            versioned(1, 0, 0xFFFF);
            break;
        case Answer::Garbage: {
            const std::size_t words = 64;
            versioned(1, 0, words);
            std::string junk(words * 4, '\0');
            for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(0xA5 ^ i);
            w.bytes(junk);
            break;
        }
        case Answer::Accept:
        case Answer::Serve: {
            const std::string body = valid_setup(big);
            versioned(1, 0, body.size() / 4);
            w.bytes(body);
            break;
        }
        case Answer::Refuse:
            versioned(0, static_cast<unsigned>(script.reason.size()),
                      padded(script.reason.size()) / 4);
            w.bytes(script.reason);
            w.pad();
            break;
        case Answer::ShortRefusal:
            versioned(0, static_cast<unsigned>(script.stated), padded(script.stated) / 4);
            w.bytes(script.reason);
            break;
        case Answer::Authenticate:
            w.u8(2);
            w.bytes(std::string(5, '\0'));
            w.u16(static_cast<unsigned>(padded(script.reason.size()) / 4));
            w.bytes(script.reason);
            w.pad();
            break;
    }
    return w.out();
}

namespace {

// A listening socket for display number `n`, or -1 when the address is taken.
int listen_on(int n, FakeXServer::Transport transport) {
    const bool tcp = transport == FakeXServer::Transport::Tcp;
    const int fd = ::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (tcp) {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_un&>(storage);
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 && ::listen(fd, 16) == 0) {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

std::unique_ptr<FakeXServer> FakeXServer::start(std::vector<Script> scripts, std::string* error,
                                                Transport transport) {
    std::unique_ptr<FakeXServer> server(new FakeXServer());
    server->scripts_ = std::move(scripts);
    if (server->scripts_.empty()) server->scripts_.emplace_back();
    for (int n = FIRST_NUMBER; n <= LAST_NUMBER && server->listener_ < 0; ++n) {
        server->listener_ = listen_on(n, transport);
        if (server->listener_ >= 0) {
            server->display_ =
                (transport == Transport::Tcp ? "127.0.0.1:" : ":") + std::to_string(n);
        }
    }
    if (server->listener_ < 0 || ::pipe2(server->wake_, O_CLOEXEC) != 0) {
        if (error != nullptr) *error = "no free display number for a fake X server";
        return nullptr;
    }
    server->server_ = std::thread([s = server.get()] { s->serve(); });
    return server;
}

FakeXServer::~FakeXServer() {
    if (wake_[1] >= 0) {
        const char stop = 's';
        // A pipe whose write end is closed wakes the thread as well.
        if (::write(wake_[1], &stop, 1) != 1) ::close(std::exchange(wake_[1], -1));
    }
    if (server_.joinable()) server_.join();
    for (std::thread& t : servers_) t.join();
    for (const int fd : held_) ::close(fd);
    for (const int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

bool FakeXServer::wait_for_connections(int count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (accepted_.load() < count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FakeXServer::serve_requests(int client, bool big) {
    std::string pending;
    unsigned sequence = 0;
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
        char buffer[4096];
        const ssize_t r = ::recv(client, buffer, sizeof buffer, 0);
        if (r <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(r));
        for (;;) {
            if (pending.size() < 4) break;
            const auto b2 = static_cast<unsigned char>(pending[2]);
            const auto b3 = static_cast<unsigned char>(pending[3]);
            std::size_t words = big ? (b2 << 8 | b3) : (b3 << 8 | b2);
            if (words == 0) words = 1;  // a big request's length follows; not ours to read
            if (pending.size() < words * 4) break;
            pending.erase(0, words * 4);
            Writer w(big);
            w.u8(1);
            w.u8(0);
            w.u16(++sequence & 0xFFFF);
            w.bytes(std::string(28, '\0'));
            send_all(client, w.out());
        }
    }
}

void FakeXServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int index = accepted_.load();
        const Script& script =
            scripts_[std::min(static_cast<std::size_t>(index), scripts_.size() - 1)];
        answer(client, script);
        accepted_.fetch_add(1);
    }
}

void FakeXServer::answer(int client, const Script& script) {
    bool big = false;
    read_client_setup(client, wake_[0], big);
    send_all(client, fake_x_answer(script, big));
    if (script.answer == Answer::Serve) {
        // Served on a thread of its own until the end.
        const std::lock_guard lock(held_lock_);
        servers_.emplace_back([this, client, big] { serve_requests(client, big); });
    }
    if (script.close) {
        ::close(client);
        return;
    }
    const std::lock_guard lock(held_lock_);
    held_.push_back(client);
}

}  // namespace zv::x11test
