#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "service/app.h"
#include "service/display_fingerprint.h"
#include "service/handler.h"
#include "service/hotkey.h"
#include "service/log.h"
#include "support/recording_backend.h"

namespace zv {
namespace outbound {

// Readable failure output for replies.
void PrintTo(const HelloOk& m, std::ostream* os) {
    *os << "hello_ok{proto=" << m.proto << " " << m.helper_version << " " << m.platform
        << " accessibility=" << m.permission.accessibility << "}";
}
void PrintTo(const SessionStarted& m, std::ostream* os) {
    *os << "session_started{seq=" << m.seq << " generation=" << m.layout.generation << " "
        << fingerprint(m.layout.displays) << "}";
}
void PrintTo(const SessionError& m, std::ostream* os) {
    *os << "session_error{seq=" << m.seq << " " << m.code << ": " << m.message << "}";
}
void PrintTo(const SessionRevoked& m, std::ostream* os) {
    *os << "session_revoked{" << m.reason << "}";
}
void PrintTo(const DisplayLayout& m, std::ostream* os) {
    *os << "display_layout{generation=" << m.layout.generation << "}";
}
void PrintTo(const InjectStatus& m, std::ostream* os) {
    *os << "inject_status{seq=" << m.seq << " " << wire_name(m.status) << "}";
}
void PrintTo(const Error& m, std::ostream* os) {
    *os << "error{" << m.code << ": " << m.message << "}";
}

}  // namespace outbound

namespace {

using namespace std::chrono_literals;
using test::RecordingBackend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Instant T0 = Instant{} + 1000s;
const DisplayInfo MAIN{1, {0, 0, 1440, 900}, 2.0};
const DisplayInfo SIDE{2, {1440, 0, 1920, 1080}, 1.0};
const DisplayInfo STALE{9, {0, 0, 640, 480}, 1.0};

inbound::SessionStart start_request(std::uint32_t seq, std::uint64_t display, bool lock = true) {
    return {seq, "sess-1", "tok-1", display, lock};
}

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zv-handler-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log::init_with_value(dir_ + "/helper.log");

        auto recording = std::make_unique<RecordingBackend>();
        backend = recording.get();
        backend->set_displays({MAIN, SIDE});
        auto [sender, r] = make_outbound_channel();
        receiver = std::move(r);
        app = make_app(std::move(sender), std::move(recording), {STALE});
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    void send(Inbound message, Instant now = T0) { handle(std::move(message), *app, now); }

    std::vector<Outbound> replies() {
        std::vector<Outbound> out;
        Outbound m;
        while (receiver.recv_until(SteadyClock::now() - 1s, m) == RecvStatus::Message) {
            out.push_back(std::move(m));
        }
        return out;
    }

    // A started session on SIDE, with the start's calls and reply already consumed.
    void start_session() {
        send(start_request(1, SIDE.id));
        ASSERT_EQ(replies().size(), 1u);
        ASSERT_TRUE(app->gate.active());
        backend->forget_calls();
    }

    std::vector<DisplayInfo> cached_displays() {
        std::lock_guard guard(app->displays_lock);
        return app->displays;
    }
    std::string cached_fingerprint() {
        std::lock_guard guard(app->fingerprint_lock);
        return app->fingerprint;
    }
    std::string log_text() const {
        EXPECT_TRUE(log::flush());
        std::ifstream in(dir_ + "/helper.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    RecordingBackend* backend = nullptr;
    OutboundReceiver receiver;
    std::shared_ptr<App> app;
    std::string dir_;
};

TEST_F(HandlerTest, HelloReportsPermissionWhateverTheRequestSays) {
    send(inbound::Hello{3, 7, "9.9.9", "windows"});
    backend->set_permission(false);
    send(inbound::Hello{4, 1, "0.1.0", "macos"});
    outbound::HelloOk granted;
    granted.permission.accessibility = true;
    outbound::HelloOk denied;
    const std::vector<Outbound> got = replies();
    EXPECT_THAT(got, ElementsAre(Outbound(granted), Outbound(denied)));
    ASSERT_EQ(got.size(), 2u);
    const auto& ok = std::get<outbound::HelloOk>(got[0]);
    EXPECT_EQ(ok.proto, 1u);
    EXPECT_EQ(ok.helper_version, "0.1.0");
    EXPECT_EQ(ok.platform, "macos");
    EXPECT_THAT(backend->calls(), ElementsAre("permission_ok", "permission_ok"));

    // The same answer with a session active.
    backend->set_permission(true);
    start_session();
    send(inbound::Hello{5, 1, "", ""});
    EXPECT_THAT(replies(), ElementsAre(Outbound(granted)));
}

TEST_F(HandlerTest, SessionStartStoresTheSessionAndTheFreshLayout) {
    app->generation.store(4);
    app->hotkey->raise();
    send(start_request(11, SIDE.id, true));

    EXPECT_THAT(replies(), ElementsAre(Outbound(outbound::SessionStarted{11, {4, {MAIN, SIDE}}})));
    EXPECT_THAT(backend->calls(), ElementsAre("permission_ok", "list_displays", "set_lock on"));
    EXPECT_EQ(app->gate.active(), (ActiveSessionInfo{"sess-1", SIDE.id}));
    EXPECT_FALSE(app->hotkey->raised());
    EXPECT_EQ(cached_displays(), (std::vector<DisplayInfo>{MAIN, SIDE}));
    EXPECT_EQ(cached_fingerprint(), fingerprint({MAIN, SIDE}));
    EXPECT_EQ(app->generation.load(), 4u);
    EXPECT_THAT(log_text(),
                ::testing::EndsWith(
                    " [INFO] session_start session_id=sess-1 display_id=2 lock_input=true\n"));
    // The start instant is the session's first heartbeat.
    EXPECT_FALSE(app->gate.expired(T0 + 30s, 30s));
    EXPECT_TRUE(app->gate.expired(T0 + 30s + 1ns, 30s));
}

TEST_F(HandlerTest, SessionStartWithoutLockAndTwoSessionsShareTheGeneration) {
    app->generation.store(2);
    send(start_request(1, MAIN.id, false));
    send(inbound::SessionEnd{2, "tok-1"});
    send(inbound::SessionStart{3, "sess-2", "tok-2", MAIN.id, true});
    const std::vector<Outbound> got = replies();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<outbound::SessionStarted>(got[0]).layout.generation, 2u);
    EXPECT_EQ(std::get<outbound::SessionStarted>(got[2]).layout.generation, 2u);
    EXPECT_THAT(backend->calls(),
                ElementsAre("permission_ok", "list_displays", "set_lock off", "set_lock off",
                            "reset_input_state", "permission_ok", "list_displays", "set_lock on"));
    const std::string log = log_text();
    EXPECT_NE(log.find("session_start session_id=sess-1 display_id=1 lock_input=false\n"),
              std::string::npos);
    EXPECT_NE(log.find("session_start session_id=sess-2 display_id=1 lock_input=true\n"),
              std::string::npos);
}

// Every refusal of session_start leaves gate, backend and caches as they were and is not logged.
class SessionStartRefusal : public HandlerTest {
protected:
    void expect_untouched_caches() {
        EXPECT_EQ(cached_displays(), std::vector<DisplayInfo>{STALE});
        EXPECT_EQ(cached_fingerprint(), "");
        EXPECT_EQ(app->generation.load(), 0u);
        EXPECT_TRUE(app->hotkey->raised());
    }
};

TEST_F(SessionStartRefusal, AlreadyActiveEvenWithTheSameIdAndToken) {
    send(start_request(1, SIDE.id), T0);
    (void)replies();
    backend->forget_calls();
    // Make the caches recognisable, so that any rewrite would show.
    {
        std::lock_guard guard(app->displays_lock);
        app->displays = {STALE};
    }
    {
        std::lock_guard guard(app->fingerprint_lock);
        app->fingerprint.clear();
    }
    app->hotkey->raise();
    const std::string log_before = log_text();

    send(start_request(5, SIDE.id), T0 + 20s);
    send(inbound::SessionStart{6, "other", "tok-2", MAIN.id, false}, T0 + 20s);
    const Outbound refused =
        outbound::SessionError{0, "already_active", "a control session is already active"};
    auto with_seq = [&](std::uint32_t seq) {
        Outbound m = refused;
        std::get<outbound::SessionError>(m).seq = seq;
        return m;
    };
    EXPECT_THAT(replies(), ElementsAre(with_seq(5), with_seq(6)));
    EXPECT_THAT(backend->calls(), IsEmpty());
    EXPECT_EQ(app->gate.active(), (ActiveSessionInfo{"sess-1", SIDE.id}));
    EXPECT_TRUE(app->gate.expired(T0 + 30s + 1ns, 30s));  // last heartbeat still the first start
    EXPECT_FALSE(app->gate.heartbeat("tok-2", T0 + 20s));
    EXPECT_EQ(log_text(), log_before);
    expect_untouched_caches();
}

TEST_F(SessionStartRefusal, NoPermission) {
    app->hotkey->raise();
    backend->set_permission(false);
    send(start_request(2, SIDE.id));
    EXPECT_THAT(replies(), ElementsAre(Outbound(outbound::SessionError{
                               2, "no_permission", "input permission not granted"})));
    EXPECT_THAT(backend->calls(), ElementsAre("permission_ok"));
    EXPECT_EQ(app->gate.active(), std::nullopt);
    expect_untouched_caches();
    EXPECT_EQ(log_text(), "");
}

TEST_F(SessionStartRefusal, UnsupportedDisplay) {
    app->hotkey->raise();
    send(start_request(3, 7));
    backend->set_displays({});
    send(start_request(4, 0));
    EXPECT_THAT(
        replies(),
        ElementsAre(
            Outbound(outbound::SessionError{3, "unsupported_display", "display 7 not found"}),
            Outbound(outbound::SessionError{4, "unsupported_display", "display 0 not found"})));
    EXPECT_THAT(backend->calls(),
                ElementsAre("permission_ok", "list_displays", "permission_ok", "list_displays"));
    EXPECT_EQ(app->gate.active(), std::nullopt);
    expect_untouched_caches();
    EXPECT_EQ(log_text(), "");
}

TEST_F(SessionStartRefusal, GateFilledInBetween) {
    app->hotkey->raise();
    backend->set_on_list_displays([this] { app->gate.start("racer", "tok-r", MAIN.id, T0); });
    send(start_request(8, SIDE.id));
    EXPECT_THAT(replies(), ElementsAre(Outbound(outbound::SessionError{
                               8, "already_active", "race: session became active"})));
    EXPECT_THAT(backend->calls(), ElementsAre("permission_ok", "list_displays"));
    EXPECT_EQ(app->gate.active(), (ActiveSessionInfo{"racer", MAIN.id}));
    EXPECT_TRUE(app->gate.heartbeat("tok-r", T0));
    expect_untouched_caches();
    EXPECT_EQ(log_text(), "");
}

TEST_F(HandlerTest, HeartbeatAcceptedSilentlyOrRefusedWithAnError) {
    const Outbound mismatch = outbound::Error{"invalid_token", "heartbeat token mismatch"};
    send(inbound::SessionHeartbeat{1, "tok-1"});  // no session yet
    EXPECT_THAT(replies(), ElementsAre(mismatch));

    start_session();
    send(inbound::SessionHeartbeat{2, "tok-1"}, T0 + 25s);
    EXPECT_THAT(replies(), IsEmpty());
    EXPECT_FALSE(app->gate.expired(T0 + 55s, 30s));  // refreshed to the heartbeat's instant
    EXPECT_TRUE(app->gate.expired(T0 + 55s + 1ns, 30s));

    send(inbound::SessionHeartbeat{3, "TOK-1"}, T0 + 50s);
    EXPECT_THAT(replies(), ElementsAre(mismatch));
    EXPECT_TRUE(app->gate.expired(T0 + 55s + 1ns, 30s));  // not refreshed

    app->gate.clear();  // as the watchdog does on a timeout
    send(inbound::SessionHeartbeat{4, "tok-1"}, T0 + 56s);
    EXPECT_THAT(replies(), ElementsAre(mismatch));
    EXPECT_THAT(backend->calls(), IsEmpty());
}

TEST_F(HandlerTest, SessionEndReleasesEvenWithoutASession) {
    const Outbound revoked = outbound::SessionRevoked{"session_end"};
    send(inbound::SessionEnd{1, "whatever"});
    EXPECT_THAT(replies(), ElementsAre(revoked));
    EXPECT_THAT(backend->calls(), ElementsAre("set_lock off", "reset_input_state"));

    backend->forget_calls();
    start_session();
    send(inbound::SessionEnd{2, "tok-1"});
    EXPECT_THAT(replies(), ElementsAre(revoked));
    EXPECT_THAT(backend->calls(), ElementsAre("set_lock off", "reset_input_state"));
    EXPECT_EQ(app->gate.active(), std::nullopt);
}

TEST_F(HandlerTest, SessionEndWithAWrongTokenKeepsTheSession) {
    start_session();
    send(inbound::SessionEnd{2, "tok-1 "});
    EXPECT_THAT(
        replies(),
        ElementsAre(Outbound(outbound::Error{"invalid_token", "session end token mismatch"})));
    EXPECT_THAT(backend->calls(), IsEmpty());
    EXPECT_EQ(app->gate.active(), (ActiveSessionInfo{"sess-1", SIDE.id}));
    send(inbound::KeyDown{3, Key::A, 0});
    EXPECT_THAT(replies(), ElementsAre(Outbound(outbound::InjectStatus{3, InjectStatus::Ok})));
    EXPECT_THAT(backend->calls(), ElementsAre("inject_key a down mods=0"));
}

// The seven input messages, with the backend call each one makes on SIDE.
struct InputCase {
    Inbound message;
    std::uint32_t seq;
    const char* call;
    bool pointer;
};

std::vector<InputCase> input_cases() {
    return {
        {inbound::MouseMove{21, 0.5, 0.25, 3}, 21,
         "inject_mouse_move display 2 (1440,0 1920x1080 @1) x=0.5 y=0.25 mods=3", true},
        {inbound::MouseButton{22, MouseButton::Right, ButtonAction::Down, 1.5, -2, 16}, 22,
         "inject_mouse_button display 2 (1440,0 1920x1080 @1) right down x=1.5 y=-2 mods=16", true},
        {inbound::MouseButton{23, MouseButton::X2, ButtonAction::Up, 0, 1, 0}, 23,
         "inject_mouse_button display 2 (1440,0 1920x1080 @1) x2 up x=0 y=1 mods=0", true},
        {inbound::Wheel{24, WheelDirection::Left, -3, 0.1, 0.9, 4}, 24,
         "inject_wheel display 2 (1440,0 1920x1080 @1) left notches=-3 x=0.1 y=0.9 mods=4", true},
        {inbound::KeyDown{25, Key::F10, 1}, 25, "inject_key f10 down mods=1", false},
        {inbound::KeyUp{26, Key::Digit0, 0}, 26, "inject_key 0 up mods=0", false},
        {inbound::Text{27, "h\xc3\xa9llo"}, 27, "inject_text h\xc3\xa9llo", false},
        {inbound::StateSync{28, {Key::Shift, Key::A}, 4}, 28, "sync_state [shift,a] mods=4", false},
        {inbound::StateSync{4294967295u, {}, 0}, 4294967295u, "sync_state [] mods=0", false},
    };
}

TEST_F(HandlerTest, InputWithoutASessionIsRefusedAndNotInjected) {
    for (const InputCase& c : input_cases()) {
        send(c.message);
        EXPECT_THAT(
            replies(),
            ElementsAre(Outbound(outbound::InjectStatus{c.seq, InjectStatus::InvalidSession})))
            << c.call;
    }
    EXPECT_THAT(backend->calls(), IsEmpty());
    EXPECT_EQ(cached_displays(), std::vector<DisplayInfo>{STALE});
}

TEST_F(HandlerTest, InputIsInjectedAndTheBackendStatusForwarded) {
    start_session();
    for (InjectStatus status : {InjectStatus::Ok, InjectStatus::NoPermission,
                                InjectStatus::InvalidCoordinates, InjectStatus::ElevationBlocked}) {
        backend->set_status(status);
        for (const InputCase& c : input_cases()) {
            backend->forget_calls();
            send(c.message);
            EXPECT_THAT(replies(), ElementsAre(Outbound(outbound::InjectStatus{c.seq, status})))
                << c.call;
            EXPECT_THAT(backend->calls(), ElementsAre(c.call));
        }
    }
    EXPECT_EQ(app->gate.active(), (ActiveSessionInfo{"sess-1", SIDE.id}));
}

TEST_F(HandlerTest, PointerInputUsesTheSessionDisplayFromTheCurrentList) {
    start_session();
    // The watchdog replaced the list: display 2 moved and grew.
    const DisplayInfo moved{2, {-800, 100, 2560, 1440}, 2.0};
    {
        std::lock_guard guard(app->displays_lock);
        app->displays = {moved, MAIN};
    }
    send(inbound::MouseMove{1, 0.5, 0.5, 0});
    EXPECT_THAT(
        backend->calls(),
        ElementsAre("inject_mouse_move display 2 (-800,100 2560x1440 @2) x=0.5 y=0.5 mods=0"));

    // Display 2 gone: pointer input is refused, the rest still injected.
    {
        std::lock_guard guard(app->displays_lock);
        app->displays = {MAIN};
    }
    (void)replies();
    for (const InputCase& c : input_cases()) {
        backend->forget_calls();
        send(c.message);
        if (c.pointer) {
            EXPECT_THAT(replies(), ElementsAre(Outbound(outbound::InjectStatus{
                                       c.seq, InjectStatus::InvalidCoordinates})))
                << c.call;
            EXPECT_THAT(backend->calls(), IsEmpty());
        } else {
            EXPECT_THAT(replies(),
                        ElementsAre(Outbound(outbound::InjectStatus{c.seq, InjectStatus::Ok})));
            EXPECT_THAT(backend->calls(), ElementsAre(c.call));
        }
    }
}

TEST_F(HandlerTest, RepliesToAGoneWriterAreDroppedAndHandlingGoesOn) {
    receiver = OutboundReceiver();
    send(inbound::Hello{1, 1, "", ""});
    send(start_request(2, SIDE.id));
    send(inbound::KeyDown{3, Key::A, 0});
    EXPECT_EQ(app->gate.active(), (ActiveSessionInfo{"sess-1", SIDE.id}));
    EXPECT_THAT(backend->calls(), ElementsAre("permission_ok", "permission_ok", "list_displays",
                                              "set_lock on", "inject_key a down mods=0"));
}

// The request thread and a watchdog-like thread on the same App (run under ThreadSanitizer
// too): every lock is taken in the documented order and replies from both threads arrive.
TEST_F(HandlerTest, RequestThreadAndWatchdogThread) {
    std::atomic<bool> stop{false};
    std::atomic<int> revoked{0};
    std::thread watchdog([&] {
        std::uint64_t cycle = 0;
        while (!stop.load()) {
            ++cycle;
            const bool hotkey = app->hotkey->raised();
            if (app->gate.clear_if_expired(T0 + 31s, 30s) || hotkey) {
                app->hotkey->clear();
                app->backend.release_everything();
                (void)app->outbound.send(outbound::SessionRevoked{"heartbeat_timeout"});
                revoked.fetch_add(1);
            }
            const std::vector<DisplayInfo> listed = app->backend.run([](InputBackend& b) {
                (void)b.release_stuck_buttons(5s);
                return b.list_displays();
            });
            if (app->store_layout(listed)) {
                const std::uint64_t g = app->generation.fetch_add(1) + 1;
                (void)app->outbound.send(outbound::DisplayLayout{{g, listed}});
            }
        }
    });
    std::size_t received = 0;
    for (int i = 0; i < 300; ++i) {
        const Instant at = (i % 4 == 0) ? T0 : T0 + 10s;  // some sessions look expired
        send(inbound::SessionStart{1, "s", "t", SIDE.id, i % 2 == 0}, at);
        send(inbound::SessionHeartbeat{2, "t"}, at);
        send(inbound::MouseMove{3, 0.5, 0.5, 0}, at);
        send(inbound::KeyDown{4, Key::A, 0}, at);
        if (i % 8 == 0) app->hotkey->raise();
        if (i % 3 == 0) send(inbound::SessionEnd{5, "t"}, at);
        backend->set_displays(i % 5 == 0 ? std::vector<DisplayInfo>{SIDE, MAIN}
                                         : std::vector<DisplayInfo>{MAIN, SIDE});
        received += replies().size();
    }
    stop.store(true);
    watchdog.join();
    received += replies().size();
    EXPECT_GE(received, 300u * 3);
}

}  // namespace
}  // namespace zv
