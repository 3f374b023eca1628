// zv-remote-input started as the host starts it: pipes on all three standard streams.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace zv::e2e {
namespace {

constexpr Millis TIMEOUT{10000};

const std::string HELLO =
    R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"macos"})";
const std::string HELLO_OK =
    R"({"type":"hello_ok","proto":1,"helper_version":"0.1.0","platform":"macos","permission":{"accessibility":true}})";
const std::string DEFAULT_DISPLAYS =
    R"([{"id":1,"bounds":{"left":0.0,"top":0.0,"width":1440.0,"height":900.0},"scale":2.0}])";

std::string session_start(int seq, bool lock) {
    return R"({"type":"session_start","seq":)" + std::to_string(seq) +
           R"(,"session_id":"s1","token":"tok","display_id":1,"lock_input":)" +
           (lock ? "true" : "false") + "}";
}
std::string status(int seq, const char* value) {
    return R"({"type":"inject_status","seq":)" + std::to_string(seq) + R"(,"status":")" + value +
           "\"}";
}

std::unique_ptr<Child> start(SpawnOptions options = {}) {
    std::string error;
    auto child = Child::spawn(ZV_REMOTE_INPUT_PATH, options, &error);
    EXPECT_TRUE(child) << error;
    return child;
}

std::unique_ptr<Child> start(std::vector<std::string> args) {
    SpawnOptions options;
    options.args = std::move(args);
    return start(options);
}

// Closes stdin, collects the rest of stdout, and checks the orderly exit.
std::vector<std::string> finish(Child& child) {
    child.close_stdin();
    const auto rest = child.read_to_end(TIMEOUT);
    EXPECT_TRUE(rest.has_value());
    EXPECT_EQ(child.wait(TIMEOUT), 0);
    std::string partial;
    auto frames = split_frames(rest.value_or(""), &partial);
    EXPECT_EQ(partial, "");
    return frames;
}

std::string ask(Child& child, const std::string& request) {
    EXPECT_TRUE(child.write_all(frame(request)));
    return read_frame(child, TIMEOUT).value_or("<no reply>");
}

TEST(RemoteInputProcess, WholeSessionConversationByteForByte) {
    auto child = start();
    ASSERT_TRUE(child);
    const std::pair<std::string, std::string> steps[] = {
        {HELLO, HELLO_OK},
        {session_start(2, false),
         R"({"type":"session_started","seq":2,"layout":{"generation":0,"displays":)" +
             DEFAULT_DISPLAYS + "}}"},
        {R"({"type":"mouse_move","seq":4,"x":0.5,"y":0.25,"mods":0})", status(4, "ok")},
        {R"({"type":"mouse_button","seq":5,"button":"left","action":"down","x":0.5,"y":0.5,"mods":1})",
         status(5, "ok")},
        {R"({"type":"mouse_button","seq":6,"button":"left","action":"up","x":0.5,"y":0.5,"mods":0})",
         status(6, "ok")},
        {R"({"type":"wheel","seq":7,"direction":"down","notches":3,"x":0.5,"y":0.5,"mods":0})",
         status(7, "ok")},
        {R"({"type":"key_down","seq":8,"key":"a","mods":4})", status(8, "ok")},
        {R"({"type":"key_up","seq":9,"key":"a","mods":4})", status(9, "ok")},
        {R"({"type":"text","seq":10,"chars":"hé 你好"})", status(10, "ok")},
        {R"({"type":"state_sync","seq":11,"pressed_keys":["shift"],"mods":4})", status(11, "ok")},
        {R"({"type":"session_heartbeat","seq":12,"token":"other"})",
         R"({"type":"error","code":"invalid_token","message":"heartbeat token mismatch"})"},
        {R"({"type":"session_start","seq":13,"session_id":"s2","token":"t2","display_id":1})",
         R"({"type":"session_error","seq":13,"code":"already_active","message":"a control session is already active"})"},
        {R"({"type":"session_end","seq":14,"token":"tok"})",
         R"({"type":"session_revoked","reason":"session_end"})"},
        {R"({"type":"key_down","seq":15,"key":"b","mods":0})", status(15, "invalid_session")},
    };
    // A good heartbeat is answered with nothing at all, so the next reply is the mouse_move's.
    ASSERT_TRUE(child->write_all(frame(HELLO) + frame(steps[1].first) +
                                 frame(R"({"type":"session_heartbeat","seq":3,"token":"tok"})")));
    std::string expected;
    for (const auto& [request, reply] : steps) expected += frame(reply);
    std::string requests;
    for (std::size_t i = 2; i < std::size(steps); ++i) requests += frame(steps[i].first);
    ASSERT_TRUE(child->write_all(requests));
    // The host hangs up at once: what it sent before is still handled and answered.
    child->close_stdin();
    EXPECT_EQ(child->read_to_end(TIMEOUT), expected);
    EXPECT_EQ(child->wait(TIMEOUT), 0);
    const std::string log = child->stderr_to_end(TIMEOUT);
    EXPECT_NE(log.find("[INFO] session_start session_id=s1 display_id=1 lock_input=false\n"),
              std::string::npos)
        << log;
}

TEST(RemoteInputProcess, StdinClosedAtStartWritesNothingAndExitsZero) {
    auto child = start();
    ASSERT_TRUE(child);
    EXPECT_TRUE(finish(*child).empty());
    const std::string log = child->stderr_to_end(TIMEOUT);
    const std::regex lines(
        "[0-9]+ \\[INFO\\] server started\n[0-9]+ \\[INFO\\] stdin closed, exiting\n");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

TEST(RemoteInputProcess, OverlongFrameAfterTwoRequestsEndsWithTheProtocolError) {
    auto child = start();
    ASSERT_TRUE(child);
    // Only the header of the big frame is sent: the helper must not wait for its body.
    ASSERT_TRUE(child->write_all(frame(HELLO) +
                                 frame(R"({"type":"key_down","seq":2,"key":"a","mods":0})") +
                                 std::string("\x00\x10\x00\x01", 4)));
    const auto out = child->read_to_end(TIMEOUT);
    ASSERT_TRUE(out);
    EXPECT_EQ(
        *out,
        frame(HELLO_OK) + frame(status(2, "invalid_session")) +
            frame(
                R"({"type":"error","code":"protocol_error","message":"frame too large: 1048577 bytes"})"));
    EXPECT_EQ(child->wait(TIMEOUT), 0);
    EXPECT_NE(
        child->stderr_to_end(TIMEOUT).find("[ERROR] frame error: frame too large: 1048577 bytes\n"),
        std::string::npos);
}

TEST(RemoteInputProcess, UnknownTypeIsAnsweredWithOneProtocolError) {
    auto child = start();
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->write_all(frame(R"({"type":"reboot","seq":1})")));
    const auto out = child->read_to_end(TIMEOUT);
    ASSERT_TRUE(out);
    const auto frames = split_frames(*out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rfind(R"({"type":"error","code":"protocol_error","message":")", 0), 0u)
        << frames[0];
    EXPECT_EQ(child->wait(TIMEOUT), 0);
}

TEST(RemoteInputProcess, KeepsReadingAfterTheHostClosedStdout) {
    auto child = start();
    ASSERT_TRUE(child);
    child->close_stdout();
    std::string requests;
    for (int i = 0; i < 300; ++i) requests += frame(HELLO);
    ASSERT_TRUE(child->write_all(requests));
    child->close_stdin();
    EXPECT_EQ(child->wait(TIMEOUT), 0);
    EXPECT_TRUE(child->wait_for_stderr("stdin closed, exiting", TIMEOUT));
}

const std::string USAGE =
    "zv-remote-input 0.1.0\n"
    "\n"
    "USAGE:\n"
    "  zv-remote-input                长驻运行：stdin 读帧，stdout 写帧\n"
    "  zv-remote-input --info         输出平台/权限/显示器诊断后退出\n"
    "  zv-remote-input --selftest     权限 + 显示器 + 鼠标移动 1px 自测\n"
    "  zv-remote-input --selftest-lock 锁定输入并等待 Ctrl+Shift+Q 解锁（15s）\n"
    "\n";

TEST(RemoteInputProcess, UsageTextBytes) {
    ASSERT_EQ(USAGE.size(), 349u);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"--help", "extra"}}) {
        auto child = start(args);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->read_to_end(TIMEOUT), USAGE) << args[0];
        EXPECT_EQ(child->wait(TIMEOUT), 0);
        EXPECT_EQ(child->stderr_to_end(TIMEOUT), "");
    }
}

TEST(RemoteInputProcess, AnythingElseFirstRunsTheServer) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--INFO"}, {"-v"}, {"--version"}, {"--help=1"}, {"extra", "--info"}}) {
        auto child = start(args);
        ASSERT_TRUE(child);
        EXPECT_EQ(ask(*child, HELLO), HELLO_OK) << args[0];
        EXPECT_TRUE(finish(*child).empty());
    }
}

const std::string INFO_BODY =
    "  \"displays\": [\n"
    "    {\n"
    "      \"bounds\": {\n"
    "        \"height\": 900.0,\n"
    "        \"left\": 0.0,\n"
    "        \"top\": 0.0,\n"
    "        \"width\": 1440.0\n"
    "      },\n"
    "      \"id\": 1,\n"
    "      \"scale\": 2.0\n"
    "    }\n"
    "  ],\n"
    "  \"helper_version\": \"0.1.0\",\n"
    "  \"permission\": {\n"
    "    \"accessibility\": true\n"
    "  },\n"
    "  \"platform\": \"macos\",\n"
    "  \"proto\": 1";

TEST(RemoteInputProcess, InfoOnTheDefaultWorld) {
    auto child = start(std::vector<std::string>{"--info"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_to_end(TIMEOUT), "{\n" + INFO_BODY + "\n}\n");
    EXPECT_EQ(child->wait(TIMEOUT), 0);
}

TEST(RemoteInputProcess, SelftestPassesOnTheDefaultWorldAndIgnoresLaterArguments) {
    auto child = start(std::vector<std::string>{"--selftest", "--info"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_to_end(TIMEOUT),
              "{\n" + INFO_BODY +
                  ",\n  \"tests\": {\n    \"displays\": true,\n    \"mouse_move\": true,\n"
                  "    \"permission\": true\n  }\n}\n");
    EXPECT_EQ(child->wait(TIMEOUT), 0);
}

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/zv-e2e-XXXXXX";
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + path_ + "'").c_str()), 0);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::optional<std::string> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RemoteInputProcess, LogFileNamedByTheEnvironment) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string help_log = dir.path() + "/help.log";
    const std::string server_log = dir.path() + "/server.log";

    SpawnOptions help;
    help.args = {"--help"};
    help.env = {{"ZV_REMOTE_INPUT_LOG", help_log}};
    auto child = start(help);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_to_end(TIMEOUT), USAGE);
    EXPECT_EQ(child->wait(TIMEOUT), 0);
    EXPECT_EQ(slurp(help_log), "");  // opened (created) in every mode, even with nothing to say

    SpawnOptions server;
    server.env = {{"ZV_REMOTE_INPUT_LOG", server_log}};
    child = start(server);
    ASSERT_TRUE(child);
    EXPECT_TRUE(finish(*child).empty());
    const auto text = slurp(server_log);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, child->stderr_to_end(TIMEOUT));
    EXPECT_TRUE(std::regex_match(
        *text, std::regex("[0-9]+ \\[INFO\\] server started\n[0-9]+ \\[INFO\\] stdin closed, "
                          "exiting\n")))
        << *text;
}

TEST(RemoteInputProcess, SigtermDuringASessionWritesWhatIsQueuedAndExitsZero) {
    auto child = start();
    ASSERT_TRUE(child);
    ASSERT_EQ(ask(*child, HELLO), HELLO_OK);
    ASSERT_NE(ask(*child, session_start(2, true)).find("session_started"), std::string::npos);
    std::string requests;
    for (int seq = 3; seq < 2003; seq += 2) {
        requests +=
            frame(R"({"type":"key_down","seq":)" + std::to_string(seq) + R"(,"key":"a","mods":1})");
        requests += frame(R"({"type":"key_up","seq":)" + std::to_string(seq + 1) +
                          R"(,"key":"a","mods":1})");
    }
    ASSERT_TRUE(child->write_all(requests));
    child->send_signal(SIGTERM);
    const auto out = child->read_to_end(TIMEOUT);
    ASSERT_TRUE(out);
    EXPECT_EQ(child->wait(TIMEOUT), 0);
    // Every reply that was queued is written whole and in order; none is cut.
    std::string partial;
    const auto frames = split_frames(*out, &partial);
    EXPECT_EQ(partial, "");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], status(static_cast<int>(3 + i), "ok"));
    }
    // The log ends as at the end of input: the same closing line, and no other.
    const std::string log = child->stderr_to_end(TIMEOUT);
    const std::regex lines(
        "[0-9]+ \\[INFO\\] server started\n"
        "[0-9]+ \\[INFO\\] session_start [^\n]*\n"
        "[0-9]+ \\[INFO\\] stdin closed, exiting\n");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

TEST(RemoteInputProcess, InterruptAndHangupEndTheServerInOrderToo) {
    for (const auto& [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
        auto child = start();
        ASSERT_TRUE(child);
        ASSERT_EQ(ask(*child, HELLO), HELLO_OK);
        child->send_signal(sig);
        EXPECT_EQ(child->read_to_end(TIMEOUT), "");
        EXPECT_EQ(child->wait(TIMEOUT), 0) << name;
        const std::string log = child->stderr_to_end(TIMEOUT);
        const std::regex lines(
            "[0-9]+ \\[INFO\\] server started\n[0-9]+ \\[INFO\\] stdin closed, exiting\n");
        EXPECT_TRUE(std::regex_match(log, lines)) << name << "\n" << log;
    }
}

TEST(RemoteInputProcess, SecondSignalEndsAShutdownThatCannotFinish) {
    auto child = start();
    ASSERT_TRUE(child);
    // The host stops reading: replies fill the output pipe and the writer blocks for good.
    std::string requests;
    for (int i = 0; i < 3000; ++i) requests += frame(HELLO);
    ASSERT_TRUE(child->write_all(requests));
    // Requests read but not yet handled when the stop comes are dropped; the stop must find
    // the writer blocked on the full output pipe already. Replies go out in writes of any size,
    // so how many bytes fill the pipe is not known: the kernel says where the thread waits.
    const auto writer_blocked = [pid = child->pid()] {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
        DIR* dir = ::opendir(tasks.c_str());
        if (dir == nullptr) return false;
        bool blocked = false;
        while (const dirent* entry = ::readdir(dir)) {
            std::ifstream wchan(tasks + entry->d_name + "/wchan");
            std::string where;
            if (std::getline(wchan, where) && where.find("pipe_write") != std::string::npos)
                blocked = true;
        }
        ::closedir(dir);
        return blocked;
    };
    const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
    while (!writer_blocked() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writer_blocked());
    child->send_signal(SIGTERM);
    EXPECT_TRUE(child->wait_for_stderr("[INFO] stdin closed, exiting\n", TIMEOUT));
    EXPECT_FALSE(child->wait(Millis(300)).has_value());
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait(TIMEOUT), 128 + SIGTERM);
}

}  // namespace
}  // namespace zv::e2e
