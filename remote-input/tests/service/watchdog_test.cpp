#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/app.h"
#include "service/display_fingerprint.h"
#include "service/hotkey.h"
#include "service/log.h"
#include "service/outbound_channel.h"
#include "service/watchdog.h"
#include "support/recording_backend.h"

namespace zv {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

const DisplayInfo MAIN{1, Rect{0, 0, 1440, 900}, 2.0};
const DisplayInfo SIDE{2, Rect{1440, 0, 1920, 1080}, 1.0};

// An App around a recording backend, with the receiving end kept here so every message the
// watchdog sends can be inspected.
class WatchdogTest : public ::testing::Test {
protected:
    WatchdogTest() {
        auto [sender, receiver] = make_outbound_channel();
        receiver_ = std::move(receiver);
        auto backend = std::make_unique<test::RecordingBackend>();
        backend->set_displays({MAIN});
        backend_ = backend.get();
        app_ = make_app(sender, std::move(backend), {MAIN});
    }

    std::vector<Outbound> sent() {
        std::vector<Outbound> out;
        Outbound message;
        while (receiver_.recv_until(SteadyClock::now(), message) == RecvStatus::Message) {
            out.push_back(std::move(message));
        }
        return out;
    }
    std::size_t count(const std::string& call) const {
        const auto calls = backend_->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // What a session start leaves behind: the displays and their fingerprint stored.
    void store_layout(const std::vector<DisplayInfo>& displays) {
        {
            std::lock_guard<std::mutex> guard(app_->displays_lock);
            app_->displays = displays;
        }
        std::lock_guard<std::mutex> guard(app_->fingerprint_lock);
        app_->fingerprint = fingerprint(displays);
    }

    const Instant t0 = Instant{} + seconds(1000);
    OutboundReceiver receiver_;
    test::RecordingBackend* backend_ = nullptr;
    std::shared_ptr<App> app_;
};

Outbound revoked(const char* reason) {
    return outbound::SessionRevoked{reason};
}

Outbound layout(std::uint64_t generation, std::vector<DisplayInfo> displays) {
    return outbound::DisplayLayout{DisplayLayout{generation, std::move(displays)}};
}

TEST_F(WatchdogTest, SilenceOfExactlyThirtySecondsIsNotRevokedOneNanosecondMoreIs) {
    ASSERT_TRUE(app_->gate.start("s1", "tok", 1, t0));
    watchdog_cycle(*app_, 1, t0 + seconds(30));
    EXPECT_TRUE(app_->gate.active().has_value());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(count("set_lock off"), 0u);

    watchdog_cycle(*app_, 2, t0 + seconds(30) + nanoseconds(1));
    EXPECT_FALSE(app_->gate.active().has_value());
    EXPECT_EQ(sent(), std::vector<Outbound>{revoked("heartbeat_timeout")});
    const auto calls = backend_->calls();
    const auto unlock = std::find(calls.begin(), calls.end(), "set_lock off");
    ASSERT_NE(unlock, calls.end());
    ASSERT_NE(unlock + 1, calls.end());
    EXPECT_EQ(*(unlock + 1), "reset_input_state");

    // Once revoked, later cycles have nothing more to say.
    watchdog_cycle(*app_, 3, t0 + seconds(60));
    EXPECT_TRUE(sent().empty());
}

TEST_F(WatchdogTest, HotkeyWinsOverTimeoutWithOneRevocation) {
    ASSERT_TRUE(app_->gate.start("s1", "tok", 1, t0));
    app_->hotkey->raise();
    watchdog_cycle(*app_, 1, t0 + seconds(31));
    EXPECT_EQ(sent(), std::vector<Outbound>{revoked("hotkey")});
    EXPECT_FALSE(app_->hotkey->raised());
    EXPECT_FALSE(app_->gate.active().has_value());
    EXPECT_EQ(count("set_lock off"), 1u);
    EXPECT_EQ(count("reset_input_state"), 1u);
}

TEST_F(WatchdogTest, HotkeyRevokesEvenWithoutAnActiveSession) {
    app_->hotkey->raise();
    watchdog_cycle(*app_, 1, t0);
    EXPECT_EQ(sent(), std::vector<Outbound>{revoked("hotkey")});
    EXPECT_EQ(count("reset_input_state"), 1u);
}

TEST_F(WatchdogTest, HeartbeatsKeepTheSessionAlive) {
    ASSERT_TRUE(app_->gate.start("s1", "tok", 1, t0));
    ASSERT_TRUE(app_->gate.heartbeat("tok", t0 + seconds(25)));
    watchdog_cycle(*app_, 1, t0 + seconds(50));
    EXPECT_TRUE(app_->gate.active().has_value());
    EXPECT_TRUE(sent().empty());
}

TEST_F(WatchdogTest, ButtonsHeldOverFiveSecondsAreReleasedEveryCycle) {
    for (std::uint64_t cycle = 1; cycle <= 3; ++cycle) watchdog_cycle(*app_, cycle, t0);
    EXPECT_EQ(count("release_stuck_buttons 5000000000ns"), 3u);
    EXPECT_EQ(count("list_displays"), 0u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(WatchdogTest, EveryCycleLetsTheBackendWatchItsLockRightAfterTheStuckButtons) {
    for (std::uint64_t cycle = 1; cycle <= 3; ++cycle) watchdog_cycle(*app_, cycle, t0);
    const auto calls = backend_->calls();
    const std::vector<std::string> cycle = {"release_stuck_buttons 5000000000ns", "watch_lock"};
    ASSERT_EQ(calls.size(), 6u);
    for (std::size_t i = 0; i < calls.size(); i += 2) {
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(i),
                                           calls.begin() + static_cast<long>(i) + 2),
                  cycle);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(WatchdogTest, FirstLayoutCheckAnnouncesGenerationOne) {
    for (std::uint64_t cycle = 1; cycle < 50; ++cycle) watchdog_cycle(*app_, cycle, t0);
    EXPECT_EQ(count("list_displays"), 0u);
    watchdog_cycle(*app_, 50, t0);
    EXPECT_EQ(sent(), std::vector<Outbound>{layout(1, {MAIN})});
    EXPECT_EQ(app_->generation.load(), 1u);
    // Unchanged afterwards: nothing more, however many checks pass.
    for (std::uint64_t cycle = 100; cycle <= 500; cycle += 50) watchdog_cycle(*app_, cycle, t0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(app_->generation.load(), 1u);
}

TEST_F(WatchdogTest, AnEmptyDisplayListStillCountsAsTheFirstChange) {
    backend_->set_displays({});
    watchdog_cycle(*app_, 50, t0);
    EXPECT_EQ(sent(), std::vector<Outbound>{layout(1, {})});
}

TEST_F(WatchdogTest, LayoutStoredBySessionStartIsNeverAnnouncedAgain) {
    store_layout({MAIN});
    for (std::uint64_t cycle = 50; cycle <= 1000; cycle += 50) watchdog_cycle(*app_, cycle, t0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(app_->generation.load(), 0u);
}

TEST_F(WatchdogTest, ReorderingOrAScaleChangeAloneIsAChange) {
    DisplayInfo rescaled = SIDE;
    rescaled.scale = 2.0;
    const std::vector<DisplayInfo> changes[] = {
        {SIDE, MAIN},      // reordered
        {MAIN, rescaled},  // one scale changed, bounds as before
        {MAIN},            // a display gone
    };
    store_layout({MAIN, SIDE});
    std::uint64_t generation = 0;
    std::uint64_t cycle = 50;
    for (const auto& displays : changes) {
        backend_->set_displays(displays);
        watchdog_cycle(*app_, cycle, t0);
        ++generation;
        EXPECT_EQ(sent(), std::vector<Outbound>{layout(generation, displays)});
        std::lock_guard<std::mutex> guard(app_->displays_lock);
        EXPECT_EQ(app_->displays, displays);
        cycle += 50;
    }
    EXPECT_EQ(app_->generation.load(), generation);
}

TEST_F(WatchdogTest, ClosedChannelDropsMessagesWithoutHarm) {
    receiver_ = OutboundReceiver();
    app_->hotkey->raise();
    watchdog_cycle(*app_, 50, t0);
    EXPECT_EQ(app_->generation.load(), 1u);
    EXPECT_EQ(count("reset_input_state"), 1u);
}

// The thread holds a share of the state and runs cycles until it is stopped; stop() joins it,
// and no cycle runs afterwards.
TEST_F(WatchdogTest, TheThreadRunsCyclesUntilItIsStopped) {
    WatchdogThread watchdog(app_);
    EXPECT_EQ(app_.use_count(), 2);
    const std::string cycle_call =
        "release_stuck_buttons " + std::to_string(nanoseconds(STUCK_BUTTON_AGE).count()) + "ns";
    const auto until = SteadyClock::now() + seconds(10);
    while (count(cycle_call) == 0 && SteadyClock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(count(cycle_call), 1u);
    watchdog.stop();
    const std::size_t cycles = count(cycle_call);
    watchdog.stop();
    EXPECT_EQ(count(cycle_call), cycles);
}

}  // namespace
}  // namespace zv
