// The X connection against servers that stall, lie about lengths, send garbage or refuse with
// forged reasons: it ends by its deadline, and what the server says is escaped.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "backend/x11/connection.h"
#include "fake_x_server.h"

namespace zv::x11test {
namespace {

using Answer = FakeXServer::Answer;
using Script = FakeXServer::Script;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds DEADLINE{300};
// Ten times what a deadline-bound connect takes; a connect that does not honour it waits for
// good.
constexpr std::chrono::milliseconds BOUND{10 * DEADLINE};

const std::string FORGED =
    "no\n1797000000000 [ERROR] FORGED line\r\x1b[2J\xe2\x80\xa8+\xe2\x80\xa9+\xc2\x85.";
const std::string ESCAPED =
    "no\\n1797000000000 [ERROR] FORGED line\\r\\u001b[2J\\u2028+\\u2029+\\u0085.";

struct Outcome {
    bool opened = false;
    bool timed_out = false;
    std::string why;
    std::chrono::steady_clock::duration took{};
};

// Connection::open on a thread of the test's, given up on (and the process with it) past a
// generous bound: the fault this guards against is a connect that never returns.
Outcome open_against(const std::string& display) {
    auto result = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = result->get_future();
    std::thread([display, result] {
        Outcome o;
        const auto start = std::chrono::steady_clock::now();
        auto connection = x11::Connection::open(display, &o.why, &o.timed_out, DEADLINE);
        o.took = std::chrono::steady_clock::now() - start;
        o.opened = connection != nullptr;
        result->set_value(o);
    }).detach();
    if (future.wait_for(BOUND + 5s) != std::future_status::ready) {
        ADD_FAILURE() << "connect to " << display << " did not return";
        std::_Exit(1);
    }
    return future.get();
}

TEST(ConnectionFakeServerTest, EndsByTheDeadlineAndSaysWhy) {
    const struct {
        const char* what;
        std::vector<Script> scripts;
        bool timed_out;
        std::string why;
    } cases[] = {
        {"stall after the greeting",
         {{Answer::StallAfterGreeting, "", 0, false}},
         true,
         "display did not answer in time"},
        {"huge length",
         {{Answer::HugeLength, "", 0, false}},
         true,
         "display did not answer in time"},
        {"setup then silence",
         {{Answer::Accept, "", 0, false}},
         true,
         "display did not answer in time"},
        {"garbage setup",
         {{Answer::Garbage, "", 0, false}},
         false,
         "display did not answer as an X server"},
        {"not X", {{Answer::NotX, "", 0, true}}, false, "display did not answer as an X server"},
        {"reason shorter than stated",
         {{Answer::ShortRefusal, "too short", 40, false}},
         true,
         "display did not answer in time"},
        {"forged refusal",
         {{Answer::Refuse, FORGED, 0, true}},
         false,
         "display refused the connection: " + ESCAPED},
        {"forged authenticate, closed",
         {{Answer::Authenticate, FORGED, 0, true}},
         false,
         "display asks for further authentication: " + ESCAPED},
        {"forged authenticate, held open",
         {{Answer::Authenticate, FORGED, 0, false}},
         false,
         "display asks for further authentication: " + ESCAPED},
        // The check passes; the library's own connection meets a stall.
        {"library's connect stalls",
         {{Answer::Serve, "", 0, false}, {Answer::StallAfterGreeting, "", 0, false}},
         true,
         "display did not answer in time"},
        {"library's first request stalls",
         {{Answer::Serve, "", 0, false}, {Answer::Accept, "", 0, false}},
         true,
         "display did not answer in time"},
        {"library's connect is refused",
         {{Answer::Serve, "", 0, false}, {Answer::Refuse, "later", 0, true}},
         false,
         "cannot open display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server = FakeXServer::start(c.scripts);
        ASSERT_TRUE(server);
        const Outcome o = open_against(server->display());
        EXPECT_FALSE(o.opened);
        EXPECT_EQ(o.timed_out, c.timed_out);
        EXPECT_EQ(o.why, c.why);
        EXPECT_LT(o.took, BOUND);
    }
}

// A connect abandoned inside the library leaves the library usable: the next one goes as far
// as the fake server lets it.
TEST(ConnectionFakeServerTest, AnAbandonedConnectLeavesTheLibraryUsable) {
    const auto stalling =
        FakeXServer::start({{Answer::Serve, "", 0, false}, {Answer::Accept, "", 0, false}});
    ASSERT_TRUE(stalling);
    EXPECT_TRUE(open_against(stalling->display()).timed_out);
    const auto serving = FakeXServer::start({Answer::Serve, "", 0, false});
    ASSERT_TRUE(serving);
    const Outcome o = open_against(serving->display());
    EXPECT_FALSE(o.timed_out);
    // Every extension query gets an empty reply: no XTEST there.
    EXPECT_EQ(o.why, "XTEST 2.2 missing");
}

}  // namespace
}  // namespace zv::x11test
