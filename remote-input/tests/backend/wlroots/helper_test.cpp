// The helper itself under ZV_PLATFORM=wlroots, started as the host starts it, on a private
// compositor.
#include "child_process.h"
#include "wlroots_fixture.h"

namespace zv::wltest {
namespace {

using e2e::Child;
using e2e::SpawnOptions;

constexpr e2e::Millis WAIT{5000};

const std::string HELLO =
    R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})";

class WlrootsHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sway = Sway::start({}, &error);
        ASSERT_TRUE(sway) << error;
        recorder = Recorder::start(sway->display(), &error);
        ASSERT_TRUE(recorder) << error;
    }

    std::unique_ptr<Child> spawn(std::vector<std::string> args = {}) {
        SpawnOptions options;
        options.args = std::move(args);
        options.env = {{"ZV_PLATFORM", "wlroots"},
                       {"WAYLAND_DISPLAY", sway->display()},
                       {"DISPLAY", std::nullopt},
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

    std::unique_ptr<Sway> sway;
    std::unique_ptr<Recorder> recorder;
};

TEST_F(WlrootsHelperTest, InfoAndSelfTestsSeeTheCompositorAndTheLockIsRefused) {
    auto info = spawn({"--info"});
    ASSERT_TRUE(info);
    const std::string text = info->read_to_end(WAIT).value_or("");
    EXPECT_EQ(info->wait(WAIT), 0);
    EXPECT_NE(text.find("\"platform\": \"linux\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"accessibility\": true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"width\": 1280.0"), std::string::npos) << text;

    auto selftest = spawn({"--selftest"});
    ASSERT_TRUE(selftest);
    const std::string result = selftest->read_to_end(WAIT).value_or("");
    EXPECT_EQ(selftest->wait(WAIT), 0) << result;
    EXPECT_NE(result.find("\"mouse_move\": true"), std::string::npos) << result;

    auto lock = spawn({"--selftest-lock"});
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->read_to_end(WAIT).value_or(""),
              "FAIL: input lock unavailable: not supported on this desktop\n");
    EXPECT_EQ(lock->wait(WAIT), 1);
}

TEST_F(WlrootsHelperTest, LockedSessionStartsUnlockedSaysSoAndTypes) {
    auto helper = spawn();
    ASSERT_TRUE(helper);
    const std::string hello = ask(*helper, HELLO);
    EXPECT_NE(hello.find(R"("platform":"linux")"), std::string::npos) << hello;
    EXPECT_NE(hello.find(R"("accessibility":true)"), std::string::npos) << hello;
    auto displays = make_wlroots_backend_for(sway->display())->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    const std::string started =
        ask(*helper, R"({"type":"session_start","seq":2,"session_id":"s","token":"t","display_id":)" +
                         std::to_string(displays[0].id) + R"(,"lock_input":true})");
    ASSERT_NE(started.find("session_started"), std::string::npos) << started;
    EXPECT_TRUE(helper->wait_for_stderr(
        " [ERROR] input lock unavailable: not supported on this desktop\n", WAIT))
        << helper->stderr_text();

    ASSERT_TRUE(recorder->wait_for_keyboard(WAIT));
    const auto status_of = [&](const std::string& body) {
        std::string reply;
        for (int i = 0; i < 3; ++i) {
            reply = ask(*helper, body);
            if (reply.find("inject_status") != std::string::npos) break;  // skip layout notices
        }
        return reply;
    };
    EXPECT_EQ(status_of(R"({"type":"text","seq":3,"chars":"Grüße 😀"})"),
              R"({"type":"inject_status","seq":3,"status":"ok"})");
    EXPECT_TRUE(recorder->wait_for_text("Grüße 😀", WAIT)) << recorder->text();
    EXPECT_EQ(status_of(R"({"type":"key_down","seq":4,"key":"q","mods":5})"),
              R"({"type":"inject_status","seq":4,"status":"ok"})");
    // The end of the process lets go of what the session held.
    helper->close_stdin();
    EXPECT_EQ(helper->wait(WAIT), 0);
    EXPECT_TRUE(recorder->wait_for(
        [](const std::vector<Event>& events) {
            const auto mods = only(events, {Event::Kind::Modifiers});
            return !mods.empty() && mods.back().mods == 0 &&
                   count_of(events, Event::Kind::KeyUp) >= 3;
        },
        WAIT))
        << (recorder->events().empty() ? "" : describe(recorder->events().back()));
}

}  // namespace
}  // namespace zv::wltest
