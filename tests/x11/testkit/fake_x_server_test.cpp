// The fake X server answers as a real client library reads it.
#include "fake_x_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

namespace zv::x11test {
namespace {

using Answer = FakeXServer::Answer;
using namespace std::chrono_literals;

// What a client gets back for a setup request, as far as it came within `limit`.
std::string first_bytes(const std::string& display, std::size_t count,
                        std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(::send(fd, setup, sizeof setup, MSG_NOSIGNAL), 12);
    timeval timeout{0, static_cast<suseconds_t>(limit.count() * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

TEST(FakeXServerTest, AValidSetupIsOneXcbAcceptsLocallyAndOverTcp) {
    for (const auto transport : {FakeXServer::Transport::Local, FakeXServer::Transport::Tcp}) {
        const auto server = FakeXServer::start({Answer::Accept, "", 0, false}, nullptr, transport);
        ASSERT_TRUE(server);
        SCOPED_TRACE(server->display());
        xcb_connection_t* c = xcb_connect(server->display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        EXPECT_EQ(screen->width_in_pixels, 1024);
        EXPECT_EQ(screen->height_in_pixels, 768);
        EXPECT_EQ(screen->root_depth, 24);
        xcb_disconnect(c);
    }
}

TEST(FakeXServerTest, AnswersAsScriptedConnectionByConnection) {
    const auto server = FakeXServer::start(std::vector<FakeXServer::Script>{
        {Answer::ShortRefusal, "too short", 40, false},
        {Answer::Authenticate, "x\nforge", 0, true},
        {Answer::HugeLength, "", 0, false},
    });
    ASSERT_TRUE(server);
    // A reason of 40 bytes stated, 9 sent, and the connection held open.
    const std::string refusal = first_bytes(server->display(), 8 + 40, 300ms);
    ASSERT_EQ(refusal.size(), 8u + 9u);
    EXPECT_EQ(refusal[0], 0);
    EXPECT_EQ(refusal[1], 40);
    EXPECT_EQ(refusal.substr(8), "too short");
    // Status 2, the reason padded to a multiple of four, then the end of the stream.
    const std::string authenticate = first_bytes(server->display(), 1000, 5000ms);
    EXPECT_EQ(authenticate, std::string("\2\0\0\0\0\0\2\0x\nforge\0", 16));
    // The largest length there is, and then nothing; every later client gets the same.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(first_bytes(server->display(), 1000, 300ms),
                  std::string("\1\0\13\0\0\0\xFF\xFF", 8));
    }
    EXPECT_EQ(server->connections(), 4);
}

TEST(FakeXServerTest, AnswersInTheClientsByteOrder) {
    const std::string little = fake_x_answer({Answer::Refuse, "no", 0, false}, false);
    const std::string big = fake_x_answer({Answer::Refuse, "no", 0, false}, true);
    EXPECT_EQ(little, std::string("\0\2\13\0\0\0\1\0no\0\0", 12));
    EXPECT_EQ(big, std::string("\0\2\0\13\0\0\0\1no\0\0", 12));
}

}  // namespace
}  // namespace zv::x11test
