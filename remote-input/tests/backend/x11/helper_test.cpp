// The helper itself under ZV_PLATFORM=x11, started as the host starts it, on a private server.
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
                           " (expected simulated, x11 or wlroots)\n"),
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

}  // namespace
}  // namespace zv::x11test
