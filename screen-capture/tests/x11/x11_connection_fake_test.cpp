// The capture library's X connection against servers that stall, lie about lengths, send
// garbage or refuse with forged reasons: it fails by its deadline, says why with the server's
// words escaped, and prints nothing itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "fake_x_server.h"
#include "x11_connection.h"

namespace zv::x11test {
namespace {

using Answer = FakeXServer::Answer;
using Script = FakeXServer::Script;
using namespace std::chrono_literals;

// Ten times the connection deadline (2 s); a connect without one waits for good.
constexpr std::chrono::seconds BOUND{20};

const std::string FORGED = "no\n1797000000000 [ERROR] FORGED line\r\x1b[2J\xe2\x80\xa8\xc2\x85.";
const std::string ESCAPED = "no\\n1797000000000 [ERROR] FORGED line\\r\\u001b[2J\\u2028\\u0085.";

struct Outcome {
    bool opened = false;
    x11::X11Error error;
    std::string printed;  // what reached standard error meanwhile
};

// XcbConnection::open with standard error caught in a file; the process is given up past
// the bound, as a connect that never returns would keep it.
Outcome open_against(const std::string& display) {
    std::fflush(stderr);
    FILE* caught = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(caught), STDERR_FILENO);
    auto result = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = result->get_future();
    std::thread([display, result] {
        Outcome o;
        auto connection = x11::XcbConnection::open(display.c_str(), &o.error);
        o.opened = connection != nullptr;
        result->set_value(std::move(o));
    }).detach();
    if (future.wait_for(BOUND) != std::future_status::ready) {
        ::dup2(saved, STDERR_FILENO);
        ADD_FAILURE() << "connect to " << display << " did not return";
        std::_Exit(1);
    }
    Outcome o = future.get();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::rewind(caught);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, caught)) > 0) o.printed.append(buffer, n);
    std::fclose(caught);
    return o;
}

TEST(CaptureConnectionFakeServerTest, FailsByTheDeadlineSaysWhyAndPrintsNothing) {
    const struct {
        const char* what;
        std::vector<Script> scripts;
        x11::X11ErrorCode code;
        std::string says;  // the message after "X server :N "
    } cases[] = {
        {"stall after the greeting",
         {{Answer::StallAfterGreeting, "", 0, false}},
         x11::X11ErrorCode::CannotConnect,
         "did not answer in time"},
        {"huge length",
         {{Answer::HugeLength, "", 0, false}},
         x11::X11ErrorCode::CannotConnect,
         "did not answer in time"},
        {"garbage setup",
         {{Answer::Garbage, "", 0, false}},
         x11::X11ErrorCode::CannotConnect,
         "did not answer as an X server"},
        {"not X",
         {{Answer::NotX, "", 0, true}},
         x11::X11ErrorCode::CannotConnect,
         "did not answer as an X server"},
        {"reason shorter than stated",
         {{Answer::ShortRefusal, "short", 40, false}},
         x11::X11ErrorCode::CannotConnect,
         "did not answer in time"},
        {"forged refusal",
         {{Answer::Refuse, FORGED, 0, true}},
         x11::X11ErrorCode::CannotConnect,
         "refused the connection: " + ESCAPED},
        {"forged authenticate, held open",
         {{Answer::Authenticate, FORGED, 0, false}},
         x11::X11ErrorCode::CannotConnect,
         "asks for further authentication: " + ESCAPED},
        {"setup, then no replies",
         {{Answer::Accept, "", 0, false}},
         x11::X11ErrorCode::CannotConnect,
         "did not answer in time"},
        // Empty replies: a server without the extensions, reached and parsed like any.
        {"a server without extensions",
         {{Answer::Serve, "", 0, false}},
         x11::X11ErrorCode::MissingExtension,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server = FakeXServer::start(c.scripts);
        ASSERT_TRUE(server);
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = open_against(server->display());
        EXPECT_LT(std::chrono::steady_clock::now() - start, BOUND);
        EXPECT_FALSE(o.opened);
        EXPECT_EQ(o.error.code, c.code) << o.error.message;
        if (!c.says.empty()) {
            EXPECT_EQ(o.error.message, "X server " + server->display() + " " + c.says);
        }
        EXPECT_EQ(o.printed, "");
    }
}

}  // namespace
}  // namespace zv::x11test
