#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/session_gate.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

const Instant T0 = Instant{} + 1000s;
constexpr Duration TIMEOUT = 30s;

TEST(TokensEqual, ByteForByte) {
    struct Case {
        std::string_view presented, stored;
        bool equal;
    };
    const Case cases[] = {
        {"secret", "secret", true},
        {"", "", true},
        {"secret ", "secret", false},  // trailing blank
        {"Secret", "secret", false},   // letter case
        {"secreT", "secret", false},   // last byte differs
        {"", "secret", false},
        {"secret", "", false},
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3), true},
        {"\xc3\xa9", "e\xcc\x81", false},  // no Unicode normalisation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tokens_equal(c.presented, c.stored), c.equal)
            << "'" << c.presented << "' vs '" << c.stored << "'";
    }
}

TEST(SessionGate, EmptyGateRefusesHeartbeatButAcceptsEnd) {
    SessionGate gate;
    EXPECT_EQ(gate.active(), std::nullopt);
    EXPECT_FALSE(gate.heartbeat("t", T0));
    EXPECT_TRUE(gate.end("anything"));
    EXPECT_TRUE(gate.end("anything"));
    EXPECT_FALSE(gate.expired(T0 + 1h, TIMEOUT));
    EXPECT_FALSE(gate.clear_if_expired(T0 + 1h, TIMEOUT));
    gate.clear();
    EXPECT_EQ(gate.active(), std::nullopt);
}

TEST(SessionGate, SecondStartIsRefusedAndLeavesTheSessionAlone) {
    SessionGate gate;
    ASSERT_TRUE(gate.start("s1", "tok", 5, T0));
    EXPECT_FALSE(gate.start("s1", "tok", 5, T0 + 20s));
    EXPECT_FALSE(gate.start("s2", "other", 9, T0 + 20s));
    EXPECT_EQ(gate.active(), (ActiveSessionInfo{"s1", 5}));
    // The refused starts did not move the last heartbeat, nor replace the token.
    EXPECT_TRUE(gate.expired(T0 + 30s + 1ns, TIMEOUT));
    EXPECT_FALSE(gate.heartbeat("other", T0 + 31s));
    EXPECT_TRUE(gate.heartbeat("tok", T0 + 31s));
}

TEST(SessionGate, ExpiryIsStrictlyLongerThanTheTimeout) {
    SessionGate gate;
    ASSERT_TRUE(gate.start("s", "tok", 1, T0));
    EXPECT_FALSE(gate.expired(T0 + 30s, TIMEOUT));
    EXPECT_TRUE(gate.expired(T0 + 30s + 1ns, TIMEOUT));
    // A reading earlier than the last heartbeat counts as no time passed.
    EXPECT_FALSE(gate.expired(T0 - 1h, TIMEOUT));
    EXPECT_FALSE(gate.expired(T0 - 1h, Duration::zero()));
    EXPECT_TRUE(gate.expired(T0 + 1ns, Duration::zero()));

    ASSERT_TRUE(gate.heartbeat("tok", T0 + 20s));
    EXPECT_FALSE(gate.expired(T0 + 50s, TIMEOUT));
    EXPECT_TRUE(gate.expired(T0 + 50s + 1ns, TIMEOUT));
    // A heartbeat counted at its arrival and handled later with an earlier reading: the last
    // heartbeat never moves back.
    ASSERT_TRUE(gate.heartbeat("tok", T0 + 10s));
    EXPECT_FALSE(gate.expired(T0 + 50s, TIMEOUT));
    EXPECT_TRUE(gate.expired(T0 + 50s + 1ns, TIMEOUT));
    // expired only reports.
    EXPECT_TRUE(gate.active().has_value());
}

TEST(SessionGate, ClearIfExpiredTestsAndClearsInOneStep) {
    SessionGate gate;
    ASSERT_TRUE(gate.start("s", "tok", 1, T0));
    EXPECT_FALSE(gate.clear_if_expired(T0 + 30s, TIMEOUT));
    EXPECT_TRUE(gate.active().has_value());
    EXPECT_TRUE(gate.clear_if_expired(T0 + 30s + 1ns, TIMEOUT));
    EXPECT_EQ(gate.active(), std::nullopt);
    EXPECT_FALSE(gate.clear_if_expired(T0 + 1h, TIMEOUT));
}

TEST(SessionGate, WrongTokenKeepsTheSessionAndItStillExpires) {
    SessionGate gate;
    ASSERT_TRUE(gate.start("s", "tok", 1, T0));
    EXPECT_FALSE(gate.end("tok "));
    EXPECT_FALSE(gate.end("TOK"));
    EXPECT_FALSE(gate.heartbeat("TOK", T0 + 29s));
    EXPECT_EQ(gate.active(), (ActiveSessionInfo{"s", 1}));
    EXPECT_TRUE(gate.expired(T0 + 30s + 1ns, TIMEOUT));
}

TEST(SessionGate, OldTokenIsDeadAfterEndOrClear) {
    SessionGate gate;
    ASSERT_TRUE(gate.start("s", "tok", 1, T0));
    EXPECT_TRUE(gate.end("tok"));
    EXPECT_EQ(gate.active(), std::nullopt);
    EXPECT_FALSE(gate.heartbeat("tok", T0));
    EXPECT_TRUE(gate.end("tok"));

    ASSERT_TRUE(gate.start("s2", "tok2", 2, T0));
    gate.clear();
    EXPECT_FALSE(gate.heartbeat("tok2", T0));
    EXPECT_TRUE(gate.start("s3", "", 3, T0));
    EXPECT_TRUE(gate.heartbeat("", T0));  // an empty token is matched by an empty one
}

TEST(SessionGate, ActiveHandsOutACopy) {
    SessionGate gate;
    ASSERT_TRUE(gate.start("session-1", "tok", 7, T0));
    {
        std::optional<ActiveSessionInfo> info = gate.active();
        ASSERT_TRUE(info);
        info->session_id = "changed";
    }
    EXPECT_EQ(gate.active(), (ActiveSessionInfo{"session-1", 7}));
    EXPECT_EQ(gate.active_display(), 7u);
    gate.clear();
    EXPECT_EQ(gate.active_display(), std::nullopt);
}

// The request thread and the watchdog thread at once (run under ThreadSanitizer too).
TEST(SessionGate, RequestAndWatchdogThreads) {
    SessionGate gate;
    std::atomic<bool> stop{false};
    std::atomic<int> cleared{0};
    std::thread watchdog([&] {
        while (!stop.load()) {
            if (gate.clear_if_expired(T0 + 31s, TIMEOUT)) cleared.fetch_add(1);
            (void)gate.expired(T0 + 31s, TIMEOUT);
        }
    });
    int started = 0;
    for (int i = 0; i < 2000; ++i) {
        // Sessions started "late" never expire at the watchdog's reading; early ones do.
        const Instant at = (i % 2 == 0) ? T0 : T0 + 10s;
        if (gate.start("s", "tok", 1, at)) ++started;
        (void)gate.heartbeat("tok", at);
        (void)gate.active();
        if (i % 3 == 0) (void)gate.end("tok");
    }
    stop.store(true);
    watchdog.join();
    EXPECT_GT(started, 0);
    if (auto info = gate.active()) {
        EXPECT_EQ(info->session_id, "s");
    }
}

}  // namespace
}  // namespace zv
