// The helper under ZV_PLATFORM=wlroots against compositors it cannot use: one lacking a
// protocol is named in the log while the host gets the specified refusal, and one that does not
// answer (silent, garbage, stopped) holds nothing longer than the compositor deadline.
#include <signal.h>

#include <chrono>
#include <thread>

#include "backend/wlroots/connection.h"
#include "child_process.h"
#include "fake_compositor.h"
#include "wlroots_fixture.h"

namespace zv::wltest {
namespace {

using e2e::Child;
using e2e::Millis;
using e2e::SpawnOptions;

// Ten times the compositor deadline: sound code answers within it, code without one never.
constexpr Millis WAIT{20000};

const std::string HELLO =
    R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})";

std::unique_ptr<Child> spawn_helper(const std::string& display,
                                    std::vector<std::string> args = {}) {
    SpawnOptions options;
    options.args = std::move(args);
    options.env = {{"ZV_PLATFORM", "wlroots"},
                   {"WAYLAND_DISPLAY", display},
                   {"DISPLAY", std::nullopt},
                   {"ZV_REMOTE_INPUT_LOG", std::nullopt}};
    std::string error;
    auto child = Child::spawn(ZV_REMOTE_INPUT_PATH, options, &error);
    EXPECT_TRUE(child) << error;
    return child;
}

std::string ask(Child& child, const std::string& body) {
    EXPECT_TRUE(child.write_all(e2e::frame(body)));
    return e2e::read_frame(child, WAIT).value_or("<no reply>");
}

std::string session_start(std::uint64_t display) {
    return R"({"type":"session_start","seq":2,"session_id":"s","token":"t","display_id":)" +
           std::to_string(display) + R"(,"lock_input":false})";
}

TEST(UnusableCompositor, AMissingProtocolIsNamedInTheLogAndRefusedAsSpecified) {
    struct Case {
        FakeGlobals globals;
        std::string missing;
    };
    const Case cases[] = {
        {{true, true, true, false},
         "compositor offers no virtual keyboard "
         "(zwp_virtual_keyboard_manager_v1)"},
        {{true, true, false, true},
         "compositor offers no virtual pointer "
         "(zwlr_virtual_pointer_manager_v1 version 2)"},
        {{false, true, false, false},
         "compositor offers no seat (wl_seat), no virtual pointer "
         "(zwlr_virtual_pointer_manager_v1 version 2), no virtual keyboard "
         "(zwp_virtual_keyboard_manager_v1)"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto compositor = FakeCompositor::start(FakeCompositor::Kind::Partial, c.globals, &error);
        ASSERT_TRUE(compositor) << error;
        const std::string line = " [ERROR] " + c.missing + "\n";

        auto info = spawn_helper(compositor->display(), {"--info"});
        ASSERT_TRUE(info);
        const std::string text = info->read_to_end(WAIT).value_or("");
        EXPECT_EQ(info->wait(WAIT), 0);
        EXPECT_NE(text.find("\"accessibility\": false"), std::string::npos) << text;
        EXPECT_NE(info->stderr_to_end(WAIT).find(line), std::string::npos) << c.missing << "\n"
                                                                           << info->stderr_text();

        auto helper = spawn_helper(compositor->display());
        ASSERT_TRUE(helper);
        EXPECT_NE(ask(*helper, HELLO).find(R"("accessibility":false)"), std::string::npos);
        EXPECT_EQ(ask(*helper, session_start(1)),
                  R"({"type":"session_error","seq":2,"code":"no_permission",)"
                  R"("message":"input permission not granted"})");
        EXPECT_TRUE(helper->wait_for_stderr(line, WAIT)) << helper->stderr_text();
        helper->close_stdin();
        EXPECT_EQ(helper->wait(WAIT), 0);
    }
}

TEST(UnusableCompositor, ASocketThatNeverSpeaksWaylandHoldsNothingPastTheDeadline) {
    for (const auto kind : {FakeCompositor::Kind::Silent, FakeCompositor::Kind::Garbage}) {
        const char* name = kind == FakeCompositor::Kind::Silent ? "silent" : "garbage";
        std::string error;
        auto socket = FakeCompositor::start(kind, {}, &error);
        ASSERT_TRUE(socket) << error;

        auto info = spawn_helper(socket->display(), {"--info"});
        ASSERT_TRUE(info);
        EXPECT_NE(info->read_to_end(WAIT).value_or("").find("\"accessibility\": false"),
                  std::string::npos)
            << name;
        EXPECT_EQ(info->wait(WAIT), 0) << name;

        auto hello = spawn_helper(socket->display());
        ASSERT_TRUE(hello);
        EXPECT_NE(ask(*hello, HELLO).find(R"("accessibility":false)"), std::string::npos) << name;
        hello->close_stdin();
        EXPECT_EQ(hello->wait(WAIT), 0) << name;

        // A stop asked for while the hello waits on the compositor.
        auto stopped = spawn_helper(socket->display());
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(stopped->wait_for_stderr("server started", WAIT));
        ASSERT_TRUE(stopped->write_all(e2e::frame(HELLO)));
        stopped->send_signal(SIGTERM);
        EXPECT_EQ(stopped->wait(WAIT), 0) << name << stopped->stderr_text();

        // The end of input while it waits.
        auto ended = spawn_helper(socket->display());
        ASSERT_TRUE(ended);
        ASSERT_TRUE(ended->write_all(e2e::frame(HELLO)));
        ended->close_stdin();
        EXPECT_EQ(ended->wait(WAIT), 0) << name << ended->stderr_text();
    }
}

TEST(UnusableCompositor, AStoppedCompositorTurnsTheSessionsRequestsIntoNoPermission) {
    std::string error;
    auto sway = Sway::start({}, &error);
    ASSERT_TRUE(sway) << error;
    auto recorder = Recorder::start(sway->display(), &error);
    ASSERT_TRUE(recorder) << error;
    auto displays = make_wlroots_backend_for(sway->display())->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    auto helper = spawn_helper(sway->display());
    ASSERT_TRUE(helper);
    ask(*helper, HELLO);
    ASSERT_NE(ask(*helper, session_start(displays[0].id)).find("session_started"),
              std::string::npos);
    ::kill(sway->pid(), SIGSTOP);
    // Requests keep being answered; once one meets the stalled compositor (here the watchdog's
    // look at the displays, since requests spaced out never fill the socket), the answer is
    // no_permission.
    std::string last;
    const auto until = std::chrono::steady_clock::now() + WAIT;
    for (int seq = 3; std::chrono::steady_clock::now() < until; ++seq) {
        const std::string key = seq % 2 == 1 ? "key_down" : "key_up";
        ASSERT_TRUE(helper->write_all(e2e::frame(R"({"type":")" + key + R"(","seq":)" +
                                                 std::to_string(seq) + R"(,"key":"a","mods":0})")));
        // Notices may come between; the reply to this request is the one with its seq.
        for (;;) {
            last = e2e::read_frame(*helper, WAIT).value_or("<no reply>");
            if (last == "<no reply>" ||
                last.find(R"("seq":)" + std::to_string(seq) + ",") != std::string::npos) {
                break;
            }
        }
        ASSERT_NE(last, "<no reply>") << "seq " << seq;
        if (last.find("no_permission") != std::string::npos) break;
        std::this_thread::sleep_for(Millis(50));
    }
    EXPECT_NE(last.find(R"("type":"inject_status")"), std::string::npos) << last;
    EXPECT_NE(last.find(R"("status":"no_permission")"), std::string::npos) << last;
    helper->close_stdin();
    EXPECT_EQ(helper->wait(WAIT), 0);
    ::kill(sway->pid(), SIGCONT);
}

TEST(UnusableCompositor, ACompositorThatEndsTheConnectionAtTheTextMakesItNoPermission) {
    std::string error;
    FakeGlobals globals;
    globals.virtual_pointer = globals.virtual_keyboard = globals.end_at_key = true;
    auto compositor = FakeCompositor::start(FakeCompositor::Kind::Partial, globals, &error);
    ASSERT_TRUE(compositor) << error;
    auto backend = make_wlroots_backend_for(compositor->display());
    ASSERT_TRUE(backend->permission_ok());
    // One slice, written whole before the compositor reads its first key.
    EXPECT_EQ(backend->inject_text("x"), InjectStatus::NoPermission);
}

}  // namespace
}  // namespace zv::wltest
