// The helper itself under ZV_PLATFORM=x11, started as the host starts it, on a private server.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <thread>

#include "x11_fixture.h"

#include <X11/keysym.h>

#include "child_process.h"

namespace zv::x11test {
namespace {

using e2e::Child;
using e2e::SpawnOptions;

constexpr e2e::Millis WAIT{5000};

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = Xvfb::start({}, &error);
        ASSERT_TRUE(server) << error;
        user = LocalUser::open(server->display(), &error);
        ASSERT_TRUE(user) << error;
    }

    std::unique_ptr<Child> spawn(std::vector<std::string> args = {},
                                 std::optional<std::string> platform = "x11") {
        SpawnOptions options;
        options.args = std::move(args);
        options.env = {{"ZV_PLATFORM", platform},
                       {"DISPLAY", server->display()},
                       {"ZV_REMOTE_INPUT_LOG", std::nullopt}};
        std::string error;
        auto child = Child::spawn(ZV_REMOTE_INPUT_PATH, options, &error);
        EXPECT_TRUE(child) << error;
        return child;
    }

    static std::string ask(Child& child, const std::string& body) {
        EXPECT_TRUE(child.write_all(e2e::frame(body)));
        return e2e::read_frame(child, WAIT).value_or("<no reply>");
    }

    std::string screen_id() {
        Display* d = user->display();
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
        const std::string id = count > 0 ? std::to_string(monitors[0].name) : "0";
        if (monitors != nullptr) XRRFreeMonitors(monitors);
        return id;
    }

    std::string session_start(int seq, bool lock) {
        return R"({"type":"session_start","seq":)" + std::to_string(seq) +
               R"(,"session_id":"s","token":"t","display_id":)" + screen_id() +
               R"(,"lock_input":)" + (lock ? "true" : "false") + "}";
    }

    std::unique_ptr<Xvfb> server;
    std::unique_ptr<LocalUser> user;
};

const std::string HELLO =
    R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})";

TEST_F(HelperTest, UnknownPlatformEndsTheProcessBeforeAnyFrame) {
    const struct {
        const char* value;
        const char* logged;
    } cases[] = {{"bogus", "bogus"},
                 {"X11", "X11"},
                 {"", ""},
                 {"x\n1 [INFO] forged", "x\\n1 [INFO] forged"}};
    for (const auto& [value, logged] : cases) {
        auto child = spawn({}, std::string(value));
        ASSERT_TRUE(child);
        (void)child->write_all(e2e::frame(HELLO));
        EXPECT_EQ(child->read_to_end(WAIT).value_or("?"), "");
        EXPECT_EQ(child->wait(WAIT), 1);
        const std::string log = child->stderr_to_end(WAIT);
        EXPECT_NE(log.find(" [ERROR] unknown platform: " + std::string(logged) +
                           " (expected simulated, x11, wlroots or gnome)\n"),
                  std::string::npos)
            << log;
    }
}

TEST_F(HelperTest, SimulatedIsTheDefaultWorldByteForByte) {
    auto unset = spawn({"--info"}, std::nullopt);
    auto simulated = spawn({"--info"}, "simulated");
    ASSERT_TRUE(unset && simulated);
    const auto a = unset->read_to_end(WAIT);
    const auto b = simulated->read_to_end(WAIT);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(a->find("\"platform\": \"macos\""), std::string::npos) << *a;
}

TEST_F(HelperTest, InfoAndSelfTestSeeTheXServer) {
    auto info = spawn({"--info"});
    ASSERT_TRUE(info);
    const std::string text = info->read_to_end(WAIT).value_or("");
    EXPECT_EQ(info->wait(WAIT), 0);
    EXPECT_NE(text.find("\"platform\": \"linux\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"accessibility\": true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"id\": " + screen_id() + ","), std::string::npos) << text;
    EXPECT_NE(text.find("\"width\": 1920.0"), std::string::npos) << text;

    auto selftest = spawn({"--selftest"});
    ASSERT_TRUE(selftest);
    const std::string result = selftest->read_to_end(WAIT).value_or("");
    EXPECT_EQ(selftest->wait(WAIT), 0) << result;
    EXPECT_NE(result.find("\"mouse_move\": true"), std::string::npos) << result;
}

TEST_F(HelperTest, HotkeyRevokesALockedSession) {
    auto helper = spawn();
    ASSERT_TRUE(helper);
    const std::string hello = ask(*helper, HELLO);
    EXPECT_NE(hello.find(R"("platform":"linux")"), std::string::npos) << hello;
    EXPECT_NE(hello.find(R"("accessibility":true)"), std::string::npos) << hello;
    const std::string started = ask(*helper, session_start(2, true));
    ASSERT_NE(started.find("session_started"), std::string::npos) << started;
    user->chord({XK_Control_L, XK_Shift_L, XK_q});
    // The first watchdog check may announce the layout before the revocation.
    std::string notice;
    for (int i = 0; i < 3 && notice.find("session_revoked") == std::string::npos; ++i) {
        notice = e2e::read_frame(*helper, WAIT).value_or("");
    }
    EXPECT_EQ(notice, R"({"type":"session_revoked","reason":"hotkey"})");
    const std::string after =
        ask(*helper, R"({"type":"mouse_move","seq":3,"x":0.5,"y":0.5,"mods":0})");
    EXPECT_NE(after.find("invalid_session"), std::string::npos) << after;
    helper->close_stdin();
    EXPECT_EQ(helper->wait(WAIT), 0);
    EXPECT_NE(helper->stderr_to_end(WAIT).find("revoke session: hotkey"), std::string::npos);
}

TEST_F(HelperTest, LockSelfTestPassesWhenTheUserPressesTheHotkey) {
    auto helper = spawn({"--selftest-lock"});
    ASSERT_TRUE(helper);
    const std::string engaged = "LOCK ENGAGED: press Ctrl+Shift+Q within 15s to release\n";
    const auto first = helper->read_exact(engaged.size(), WAIT);
    ASSERT_EQ(first.value_or(""), engaged);
    user->chord({XK_Control_L, XK_Shift_L, XK_q});
    EXPECT_EQ(helper->read_to_end(WAIT).value_or(""), "PASS: hotkey released lock\n");
    EXPECT_EQ(helper->wait(WAIT), 0);
}

TEST_F(HelperTest, ServerKilledMidSessionMeansNoPermissionAndNoCrash) {
    auto helper = spawn();
    ASSERT_TRUE(helper);
    ASSERT_NE(ask(*helper, session_start(1, true)).find("session_started"), std::string::npos);
    EXPECT_EQ(
        ask(*helper,
            R"({"type":"mouse_button","seq":2,"button":"left","action":"down","x":0.5,"y":0.5,"mods":0})"),
        R"({"type":"inject_status","seq":2,"status":"ok"})");
    user.reset();
    server->kill();
    const auto status_of = [&](const std::string& body) {
        std::string reply;
        for (int i = 0; i < 3; ++i) {
            reply = ask(*helper, body);
            if (reply.find("inject_status") != std::string::npos) break;  // skip layout notices
        }
        return reply;
    };
    EXPECT_EQ(status_of(R"({"type":"mouse_move","seq":3,"x":0.1,"y":0.1,"mods":0})"),
              R"({"type":"inject_status","seq":3,"status":"no_permission"})");
    EXPECT_EQ(status_of(R"({"type":"text","seq":4,"chars":"still here"})"),
              R"({"type":"inject_status","seq":4,"status":"no_permission"})");
    std::string hello;
    for (int i = 0; i < 3 && hello.find("hello_ok") == std::string::npos; ++i)
        hello = ask(*helper, HELLO);
    EXPECT_NE(hello.find(R"("accessibility":false)"), std::string::npos) << hello;
    helper->close_stdin();
    EXPECT_EQ(helper->wait(WAIT), 0);
}

// A local display address that something other than a working X server holds: a socket that
// accepts and never answers, or answers with bytes no server sends.
class FakeDisplay {
public:
    explicit FakeDisplay(bool garbage) {
        for (int n = 1400; n < 2400 && fd_ < 0; ++n) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(fd, 8) == 0) {
                fd_ = fd;
                name_ = ":" + std::to_string(n);
            } else {
                ::close(fd);
            }
        }
        if (garbage && fd_ >= 0) {
            answerer_ = std::thread([this] {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
                (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
                accepted_ = client;
            });
        }
    }
    ~FakeDisplay() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (answerer_.joinable()) answerer_.join();
        if (accepted_ >= 0) ::close(accepted_);
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    int accepted_ = -1;
    std::string name_;
    std::thread answerer_;
};

// Every line of the helper's standard error is one of its log lines.
void expect_only_log_lines(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        const std::size_t space = line.find(' ');
        EXPECT_TRUE(space != std::string::npos && space > 0 &&
                    line.find_first_not_of("0123456789") == space &&
                    line.compare(space, 2, " [") == 0)
            << "not a log line: " << line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

TEST_F(HelperTest, DisplayThatDoesNotAnswerMeansNoPermissionAndTheHelperStillEnds) {
    const FakeDisplay silent(false);
    const FakeDisplay garbage(true);
    // A real server that refuses clients without its cookie.
    const std::string cookie_file =
        ::testing::TempDir() + "/zv_x11in_cookie_" + std::to_string(::getpid());
    {
        // One MIT-MAGIC-COOKIE-1 entry (family Local, display "0"); the server loads it and
        // refuses everyone without it.
        std::string entry;
        const auto field = [&](const std::string& value) {
            entry += char(value.size() >> 8);
            entry += char(value.size() & 0xFF);
            entry += value;
        };
        entry += '\x01';
        entry += '\x00';
        field("localhost");
        field("0");
        field("MIT-MAGIC-COOKIE-1");
        field(std::string(16, '\x5A'));
        FILE* f = std::fopen(cookie_file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(entry.data(), 1, entry.size(), f);
        std::fclose(f);
    }
    std::string error;
    const std::unique_ptr<Xvfb> refusing = Xvfb::start({}, {"-auth", cookie_file}, &error);
    ASSERT_TRUE(refusing) << error;

    const struct {
        const char* what;
        std::string display;
        bool terminate;  // SIGTERM instead of the end of input
    } cases[] = {
        {"silent", silent.name(), false},        {"silent", silent.name(), true},
        {"garbage", garbage.name(), false},      {"refusing", refusing->display(), false},
        {"refusing", refusing->display(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.terminate ? " SIGTERM" : " end of input"));
        SpawnOptions spawn_options;
        spawn_options.env = {{"ZV_PLATFORM", "x11"},
                             {"DISPLAY", c.display},
                             {"XAUTHORITY", "/nonexistent"},
                             {"ZV_REMOTE_INPUT_LOG", std::nullopt}};
        auto helper = Child::spawn(ZV_REMOTE_INPUT_PATH, spawn_options, &error);
        ASSERT_TRUE(helper) << error;
        const auto started = std::chrono::steady_clock::now();
        const std::string hello = ask(*helper, HELLO);
        EXPECT_NE(hello.find(R"("accessibility":false)"), std::string::npos) << hello;
        if (c.terminate) {
            helper->send_signal(SIGTERM);
        } else {
            helper->close_stdin();
        }
        EXPECT_EQ(helper->wait(WAIT), 0);
        // Within the connection deadline of each attempt, not a server's whim.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        expect_only_log_lines(helper->stderr_to_end(WAIT));
    }
    std::remove(cookie_file.c_str());
}

std::string key_frame(int seq, const char* type, const char* key, int mods = 0) {
    return std::string(R"({"type":")") + type + R"(","seq":)" + std::to_string(seq) +
           R"(,"key":")" + key + R"(","mods":)" + std::to_string(mods) + "}";
}

std::array<char, 32> auto_repeats(Display* display) {
    XKeyboardState keyboard{};
    XGetKeyboardControl(display, &keyboard);
    std::array<char, 32> repeats{};
    std::copy(std::begin(keyboard.auto_repeats), std::end(keyboard.auto_repeats), repeats.begin());
    return repeats;
}

bool repeats(const std::array<char, 32>& bits, int code) {
    return (bits[static_cast<std::size_t>(code / 8)] & (1 << (code % 8))) != 0;
}

// A helper killed while it holds keys leaves their repeat as it set it; the next helper makes
// every key's repeat what the server had before.
TEST_F(HelperTest, AHelperAfterAKilledOneLeavesEveryKeysRepeatAsTheServerHadIt) {
    const std::array<char, 32> fresh = auto_repeats(user->display());
    const KeyCode a = XKeysymToKeycode(user->display(), XK_a);
    const KeyCode shift = XKeysymToKeycode(user->display(), XK_Shift_L);
    ASSERT_TRUE(repeats(fresh, a));
    ASSERT_FALSE(repeats(fresh, shift));
    auto killed = spawn();
    ASSERT_TRUE(killed);
    ASSERT_NE(ask(*killed, session_start(1, false)).find("session_started"), std::string::npos);
    // Shift+A held: both keys down on the XTEST keyboard when the helper dies.
    EXPECT_NE(ask(*killed, key_frame(2, "key_down", "shift", 4)).find("ok"), std::string::npos);
    EXPECT_NE(ask(*killed, key_frame(3, "key_down", "a", 4)).find("ok"), std::string::npos);
    // Held: no repeat. The answer says the helper wrote its requests; the server may take
    // another client's query first.
    EXPECT_TRUE(eventually([&] { return !repeats(auto_repeats(user->display()), a); }, EVENT_WAIT));
    killed->send_signal(SIGKILL);
    (void)killed->wait(WAIT);

    auto next = spawn();
    ASSERT_TRUE(next);
    EXPECT_NE(ask(*next, HELLO).find(R"("accessibility":true)"), std::string::npos);
    EXPECT_EQ(auto_repeats(user->display()), fresh);
    next->close_stdin();
    EXPECT_EQ(next->wait(WAIT), 0);
}

// Another client's server grab keeps every request of the helper's waiting: none waits past
// the deadline, and a stop ends the helper with its usual line while the grab still holds.
TEST_F(HelperTest, AServerGrabNeverHoldsARequestOrAStop) {
    for (const bool terminate : {false, true}) {
        for (const bool lock : {false, true}) {
            SCOPED_TRACE(std::string(terminate ? "SIGTERM" : "end of input") +
                         (lock ? ", locked" : ""));
            auto helper = spawn();
            ASSERT_TRUE(helper);
            ASSERT_NE(ask(*helper, session_start(1, lock)).find("session_started"),
                      std::string::npos);
            Display* grabber = XOpenDisplay(server->display().c_str());
            ASSERT_NE(grabber, nullptr);
            XGrabServer(grabber);
            XSync(grabber, False);
            // Text reads the keyboard's state first: it must wait for the server.
            ASSERT_TRUE(
                helper->write_all(e2e::frame(R"({"type":"text","seq":2,"chars":"grabbed"})")));
            std::string reply;
            for (int i = 0; i < 3 && reply.find("inject_status") == std::string::npos; ++i) {
                reply = e2e::read_frame(*helper, WAIT).value_or("<no reply>");  // or a notice
            }
            EXPECT_EQ(reply, R"({"type":"inject_status","seq":2,"status":"no_permission"})");
            if (terminate) {
                helper->send_signal(SIGTERM);
            } else {
                helper->close_stdin();
            }
            // Far less than the grab lasts: it ends only after the helper has.
            EXPECT_EQ(helper->wait(WAIT), 0);
            const std::string log = helper->stderr_to_end(WAIT);
            EXPECT_NE(log.find("[INFO] stdin closed, exiting\n"), std::string::npos) << log;
            expect_only_log_lines(log);
            XUngrabServer(grabber);
            XCloseDisplay(grabber);
        }
    }
}

// The server killed in the middle of a burst: what Xlib prints about the broken connection is
// a log line too.
TEST_F(HelperTest, AServerKilledMidBurstLeavesOnlyLogLines) {
    auto helper = spawn();
    ASSERT_TRUE(helper);
    ASSERT_NE(ask(*helper, session_start(1, false)).find("session_started"), std::string::npos);
    std::string burst;
    for (int seq = 2; seq < 4002; ++seq) {
        burst += e2e::frame(seq % 2 == 0 ? key_frame(seq, "key_down", "a")
                                         : key_frame(seq, "key_up", "a"));
    }
    ASSERT_TRUE(helper->write_all(burst.substr(0, burst.size() / 2)));
    user.reset();
    server->kill();
    ASSERT_TRUE(helper->write_all(burst.substr(burst.size() / 2)));
    helper->close_stdin();
    (void)helper->read_to_end(WAIT);
    EXPECT_EQ(helper->wait(WAIT), 0);
    expect_only_log_lines(helper->stderr_to_end(WAIT));
}

}  // namespace
}  // namespace zv::x11test
