// The helper itself against fake X servers: every request is answered by the connection
// deadline, a stop signal and the end of input end it in time, and nothing a server says
// reaches standard error except escaped inside a log line.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>

#include "child_process.h"
#include "fake_x_server.h"

namespace zv::x11test {
namespace {

using Answer = FakeXServer::Answer;
using Script = FakeXServer::Script;
using e2e::Child;
using e2e::SpawnOptions;
using namespace std::chrono_literals;

// The connection deadline is 2 s; a helper that honours it answers and ends far within this,
// one that does not waits for the server for good.
constexpr e2e::Millis WAIT{20000};

const std::string HELLO =
    R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})";
const std::string FORGED =
    "no\n1797000000000 [ERROR] FORGED line\r\x1b[2J \xe2\x80\xa8 \xe2\x80\xa9 \xc2\x85 end";

// Every line is a log line of the helper's, with no control byte, no Unicode line break and no
// C1 control in it.
void expect_only_clean_log_lines(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t space = line.find(' ');
        EXPECT_TRUE(space != std::string::npos && space > 0 &&
                    line.find_first_not_of("0123456789") == space &&
                    line.compare(space, 2, " [") == 0)
            << "not a log line: " << line;
        for (const char c : line) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                << "raw control byte in: " << line;
        }
        for (const char* raw : {"\xe2\x80\xa8", "\xe2\x80\xa9", "\xc2\x85"}) {
            EXPECT_EQ(line.find(raw), std::string::npos) << "raw line break in: " << line;
        }
    }
}

TEST(HelperFakeServerTest, AnswersAndStopsByTheDeadlineWithEveryReasonEscaped) {
    const struct {
        const char* what;
        std::vector<Script> scripts;
    } servers[] = {
        {"stall after the greeting", {{Answer::StallAfterGreeting, "", 0, false}}},
        {"huge length", {{Answer::HugeLength, "", 0, false}}},
        {"garbage", {{Answer::Garbage, "", 0, false}}},
        {"reason shorter than stated", {{Answer::ShortRefusal, "short", 40, false}}},
        {"forged authenticate, closed", {{Answer::Authenticate, FORGED, 0, true}}},
        {"forged authenticate, held open", {{Answer::Authenticate, FORGED, 0, false}}},
        // Only the library's own connection meets the refusal: xcb prints the reason itself.
        {"forged refusal to the library",
         {{Answer::Serve, "", 0, false}, {Answer::Refuse, FORGED, 0, true}}},
        {"library's connect stalls",
         {{Answer::Serve, "", 0, false}, {Answer::StallAfterGreeting, "", 0, false}}},
    };
    for (const auto& server_case : servers) {
        for (const bool terminate : {false, true}) {
            SCOPED_TRACE(std::string(server_case.what) +
                         (terminate ? ", SIGTERM" : ", end of input"));
            const auto server = FakeXServer::start(server_case.scripts);
            ASSERT_TRUE(server);
            SpawnOptions options;
            options.env = {{"ZV_PLATFORM", "x11"},
                           {"DISPLAY", server->display()},
                           {"XAUTHORITY", "/nonexistent"},
                           {"ZV_REMOTE_INPUT_LOG", std::nullopt}};
            std::string error;
            auto helper = Child::spawn(ZV_REMOTE_INPUT_PATH, options, &error);
            ASSERT_TRUE(helper) << error;
            ASSERT_TRUE(helper->write_all(e2e::frame(HELLO)));
            const std::string hello = e2e::read_frame(*helper, WAIT).value_or("<no reply>");
            EXPECT_NE(hello.find(R"("accessibility":false)"), std::string::npos) << hello;
            // A request that must connect again is answered too, and the stop comes while the
            // helper may be in the middle of one.
            ASSERT_TRUE(helper->write_all(e2e::frame(HELLO)));
            if (terminate) {
                helper->send_signal(SIGTERM);
            } else {
                helper->close_stdin();
            }
            EXPECT_EQ(helper->wait(WAIT), 0);
            const std::string log = helper->stderr_to_end(WAIT);
            EXPECT_NE(log.find("[INFO] stdin closed, exiting\n"), std::string::npos) << log;
            expect_only_clean_log_lines(log);
        }
    }
}

// A server that passes the helper's check and refuses the library's own connection: what xcb
// prints of its reason becomes one log line, escaped.
TEST(HelperFakeServerTest, WhatTheLibraryPrintsIsALogLine) {
    const auto server =
        FakeXServer::start({{Answer::Serve, "", 0, false}, {Answer::Refuse, FORGED, 0, true}});
    ASSERT_TRUE(server);
    SpawnOptions options;
    options.env = {{"ZV_PLATFORM", "x11"},
                   {"DISPLAY", server->display()},
                   {"XAUTHORITY", "/nonexistent"},
                   {"ZV_REMOTE_INPUT_LOG", std::nullopt}};
    std::string error;
    auto helper = Child::spawn(ZV_REMOTE_INPUT_PATH, options, &error);
    ASSERT_TRUE(helper) << error;
    ASSERT_TRUE(helper->wait_for_stderr("FORGED", WAIT));
    helper->close_stdin();
    EXPECT_EQ(helper->wait(WAIT), 0);
    const std::string log = helper->stderr_to_end(WAIT);
    EXPECT_NE(
        log.find(" [ERROR] stderr: no\\n1797000000000 [ERROR] FORGED line\\r\\u001b[2J \\u2028 "
                 "\\u2029 \\u0085 end"),
        std::string::npos)
        << log;
    expect_only_clean_log_lines(log);
}

}  // namespace
}  // namespace zv::x11test
