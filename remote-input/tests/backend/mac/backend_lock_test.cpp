// The local input lock: a HID-level tap, run by its own thread, that lets the helper's events
// through and swallows the machine's own input until released or until Ctrl+Shift+Q.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_lock.h"
#include "service/hotkey.h"
#include "service/log.h"
#include "world.h"
#include "test_support/wait.h"

namespace zv {
namespace {

namespace w = cgworld;
using namespace std::chrono_literals;
using test::eventually;

CGEventRef key_event(CGKeyCode code, bool down, CGEventFlags flags) {
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, code, down);
    CGEventSetFlags(e, flags);
    return e;
}

// Feeds one local event and reports whether it reached the system.
bool feed(CGEventRef event) {
    const bool delivered = w::feed_hardware(event);
    CFRelease(event);
    return delivered;
}

constexpr CGEventFlags CTRL = 0x40001, SHIFT = 0x20002, CMD = 0x100008;

class Lock : public ::testing::Test {
protected:
    void SetUp() override {
        w::reset();
        // Timing is not under test here: a loaded machine must not time the tap out.
        w::set_callback_limit(10000ms);
    }
    // Lets the tap thread reach a resting point (given up, or past publishing its tap), then
    // ends its run loop through the world's reset.
    void TearDown() override {
        ASSERT_TRUE(eventually(
            [this] { return !lock().tap_started.load() || lock().tap_port.load() != nullptr; },
            10s));
        w::reset();
    }

    const mac::LockState& lock() const { return backend.lock_state(); }

    void engage() {
        backend.set_lock(true);
        ASSERT_TRUE(w::wait_for_serviced_tap(10000ms));
    }

    std::shared_ptr<HotkeyFlag> hotkey = std::make_shared<HotkeyFlag>();
    MacBackend backend{{}, hotkey};
};

TEST_F(Lock, OwnEventsPassWhileLocked) {
    engage();
    const DisplayInfo display{1, {0, 0, 1440, 900}, 2.0};
    backend.inject_mouse_move(display, 0.1, 0.1, MOD_CTRL);
    backend.inject_mouse_button(display, MouseButton::Left, true, 0.1, 0.1, 0);
    backend.inject_wheel(display, WheelDirection::Down, 1, 0.1, 0.1, 0);
    backend.inject_key(Key::Q, true, MOD_CTRL | MOD_SHIFT);  // the hotkey, but ours
    backend.inject_text("hello");
    backend.reset_input_state();
    EXPECT_TRUE(w::swallowed().empty());
    EXPECT_EQ(w::delivered().size(), w::posted().size());
    EXPECT_GT(w::posted().size(), 8u);
    EXPECT_FALSE(hotkey->raised());
}

TEST_F(Lock, LocalInputIsSwallowedWhileLocked) {
    engage();
    CGEventRef scroll = CGEventCreate(nullptr);
    CGEventSetType(scroll, kCGEventScrollWheel);
    CGEventSetIntegerValueField(scroll, kCGScrollWheelEventDeltaAxis1, -2);
    CGEventRef flags_changed = key_event(56, true, SHIFT);
    CGEventSetType(flags_changed, kCGEventFlagsChanged);
    // Another program's event with some user data of its own.
    CGEventRef foreign = key_event(0, true, 0);
    CGEventSetIntegerValueField(foreign, kCGEventSourceUserData, 12345);

    const std::vector<CGEventRef> events = {
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {3, 4}, kCGMouseButtonLeft),
        CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDown, {3, 4}, kCGMouseButtonLeft),
        scroll,
        flags_changed,
        key_event(0, false, 0),
        key_event(12, false, CTRL | SHIFT),  // a hotkey release
        foreign,
    };
    for (CGEventRef e : events) EXPECT_FALSE(feed(e));
    EXPECT_EQ(w::swallowed().size(), events.size());
    EXPECT_TRUE(w::delivered().empty());
    EXPECT_FALSE(hotkey->raised());
    EXPECT_EQ(w::pointer().x, 720);  // the swallowed move did not move the pointer
}

TEST_F(Lock, ReleaseHotkeyRaisesTheFlagOnlyWithControlAndShift) {
    engage();
    struct Case {
        CGKeyCode code;
        CGEventFlags flags;
        bool hotkey;
    };
    const Case cases[] = {
        {12, CTRL | SHIFT, true},
        {12, CTRL | SHIFT | CMD, true},
        {12, kCGEventFlagMaskControl | kCGEventFlagMaskShift, true},  // device bits not needed
        {12, CTRL, false},
        {12, SHIFT | CMD, false},
        {13, CTRL | SHIFT, false},
    };
    for (const Case& c : cases) {
        hotkey->clear();
        EXPECT_FALSE(feed(key_event(c.code, true, c.flags)));  // swallowed either way
        EXPECT_EQ(hotkey->raised(), c.hotkey) << c.code << " " << std::hex << c.flags;
    }
}

TEST_F(Lock, HotkeyPassesWhileUnlocked) {
    engage();
    backend.set_lock(false);
    EXPECT_EQ(w::enabled_taps(), 0u);
    EXPECT_TRUE(feed(key_event(12, true, CTRL | SHIFT)));
    EXPECT_FALSE(hotkey->raised());
    // An enabled tap with the lock released lets everything pass too.
    CGEventTapEnable(lock().tap_port.load(), true);
    ASSERT_TRUE(w::wait_for_serviced_tap(10000ms));
    EXPECT_TRUE(feed(key_event(12, true, CTRL | SHIFT)));
    EXPECT_TRUE(
        feed(CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {3, 4}, kCGMouseButtonLeft)));
    EXPECT_FALSE(hotkey->raised());
    EXPECT_TRUE(w::swallowed().empty());
}

TEST_F(Lock, TwoEngagementsStartOneTapThread) {
    backend.set_lock(true);
    backend.set_lock(true);
    ASSERT_TRUE(w::wait_for_serviced_tap(10000ms));
    backend.set_lock(true);
    EXPECT_EQ(w::tap_create_calls(), 1u);
    EXPECT_EQ(w::live_taps(), 1u);
    EXPECT_TRUE(lock().locked.load());
    EXPECT_FALSE(feed(key_event(0, true, 0)));
}

TEST_F(Lock, ReleaseAndReengageReuseTheTap) {
    engage();
    CFMachPortRef tap = lock().tap_port.load();
    ASSERT_NE(tap, nullptr);
    EXPECT_FALSE(feed(key_event(12, true, CTRL | SHIFT)));
    EXPECT_TRUE(hotkey->raised());

    backend.set_lock(false);
    EXPECT_FALSE(lock().locked.load());
    EXPECT_FALSE(CGEventTapIsEnabled(tap));
    EXPECT_TRUE(feed(key_event(0, true, 0)));

    backend.set_lock(true);
    EXPECT_FALSE(hotkey->raised());  // every engagement starts clear
    EXPECT_EQ(lock().tap_port.load(), tap);
    EXPECT_TRUE(CGEventTapIsEnabled(tap));
    EXPECT_FALSE(feed(key_event(0, true, 0)));
    EXPECT_EQ(w::tap_create_calls(), 1u);
}

TEST_F(Lock, WithoutThePostingGrantEveryAttemptLogsAndNothingIsBlocked) {
    // A tap that filters needs the posting grant (accessibility trust before 10.15).
    w::set_post_event_access(false);
    ::testing::internal::CaptureStderr();
    backend.set_lock(true);
    ASSERT_TRUE(eventually([this] { return !lock().tap_started.load(); }, 10s));
    backend.set_lock(true);
    ASSERT_TRUE(eventually([this] { return !lock().tap_started.load(); }, 10s));
    EXPECT_TRUE(log::flush());
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string line = " [ERROR] CGEventTapCreate failed: accessibility permission missing\n";
    std::size_t count = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << err;
    EXPECT_EQ(w::tap_create_calls(), 2u);
    EXPECT_TRUE(lock().locked.load());
    EXPECT_EQ(lock().tap_port.load(), nullptr);
    EXPECT_TRUE(feed(key_event(0, true, 0)));
}

TEST_F(Lock, WithoutInputMonitoringNothingIsLockedAndTheLogSaysWhy) {
    w::set_listen_event_access(false);
    EXPECT_TRUE(backend.permission_ok());  // posting is a grant of its own
    EXPECT_EQ(backend.lock_unavailable(),
              std::optional<std::string>("input monitoring not granted"));
    ::testing::internal::CaptureStderr();
    backend.set_lock(true);
    EXPECT_TRUE(log::flush());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" [ERROR] input lock unavailable: input monitoring not granted\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(w::tap_create_calls(), 0u);
    EXPECT_FALSE(lock().locked.load());
    EXPECT_TRUE(feed(key_event(0, true, 0)));

    // Granted later: the next engagement locks.
    w::set_listen_event_access(true);
    EXPECT_EQ(backend.lock_unavailable(), std::nullopt);
    backend.set_lock(true);
    ASSERT_TRUE(w::wait_for_serviced_tap(10s));
    EXPECT_FALSE(feed(key_event(0, true, 0)));
    backend.set_lock(false);

    // Before 10.15 trust covers listening: there is no such grant to miss.
    w::set_os_version(10, 14);
    w::set_listen_event_access(false);
    EXPECT_EQ(backend.lock_unavailable(), std::nullopt);
}

TEST_F(Lock, WithoutARunLoopSourceTheTapIsDroppedAndTheNextEngagementRetries) {
    w::fail_run_loop_source(true);
    ::testing::internal::CaptureStderr();
    backend.set_lock(true);
    ASSERT_TRUE(eventually([this] { return !lock().tap_started.load(); }, 10s));
    EXPECT_TRUE(log::flush());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" [ERROR] CFMachPortCreateRunLoopSource failed\n"), std::string::npos)
        << err;
    EXPECT_EQ(lock().tap_port.load(), nullptr);
    EXPECT_EQ(w::live_taps(), 0u);  // disabled and released, not left to stall input
    w::set_tap_timeout(0ms);
    EXPECT_TRUE(feed(key_event(0, true, 0)));

    w::fail_run_loop_source(false);
    engage();
    EXPECT_EQ(w::tap_create_calls(), 2u);
    EXPECT_FALSE(feed(key_event(0, true, 0)));
}

TEST_F(Lock, ReleasedWhileStartingTheTapLetsEverythingPass) {
    backend.set_lock(true);
    backend.set_lock(false);
    ASSERT_TRUE(eventually([this] { return lock().tap_port.load() != nullptr; }, 10s));
    EXPECT_FALSE(lock().locked.load());
    w::set_tap_timeout(10000ms);  // an enabled tap is serviced before the post goes on
    EXPECT_TRUE(feed(key_event(12, true, CTRL | SHIFT)));
    EXPECT_FALSE(hotkey->raised());
}

TEST_F(Lock, ATapDisabledByTimeOutGoesBackOnWhileLocked) {
    engage();
    w::disable_taps(kCGEventTapDisabledByTimeout);
    // The notice reaches the callback, which turns the tap back on and lets the notice pass.
    const std::vector<w::EventRecord> delivered = w::delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].type, kCGEventTapDisabledByTimeout);
    EXPECT_EQ(delivered[0].origin, w::Origin::System);
    EXPECT_TRUE(CGEventTapIsEnabled(lock().tap_port.load()));
    EXPECT_EQ(lock().tap_reenabled.load(), 1u);
    EXPECT_FALSE(feed(key_event(0, true, 0)));

    // Released, the notice passes and the tap stays off.
    backend.set_lock(false);
    CGEventTapEnable(lock().tap_port.load(), true);
    ASSERT_TRUE(w::wait_for_serviced_tap(10000ms));
    w::clear_logs();
    w::disable_taps(kCGEventTapDisabledByTimeout);
    EXPECT_EQ(w::delivered().size(), 1u);
    EXPECT_FALSE(CGEventTapIsEnabled(lock().tap_port.load()));
    EXPECT_EQ(lock().tap_reenabled.load(), 1u);
}

// Standard error while `run` runs, with every log line it wrote.
template <class Run>
std::string stderr_of(Run&& run) {
    ::testing::internal::CaptureStderr();
    run();
    EXPECT_TRUE(log::flush());
    return ::testing::internal::GetCapturedStderr();
}

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

const std::string DISABLED_BY_USER = " [WARN] input lock disabled by the user\n";

TEST_F(Lock, ATapDisabledByUserInputCountsAsReleasedUntilTheNextEngagement) {
    engage();
    const std::string err = stderr_of([&] {
        w::disable_taps(kCGEventTapDisabledByUserInput);
        // The user's way out is respected: the tap stays off and the lock counts as released.
        EXPECT_FALSE(lock().locked.load());
        EXPECT_FALSE(CGEventTapIsEnabled(lock().tap_port.load()));
        EXPECT_TRUE(feed(key_event(0, true, 0)));
        EXPECT_TRUE(feed(key_event(12, true, CTRL | SHIFT)));
        EXPECT_FALSE(hotkey->raised());
        for (int cycle = 0; cycle < 3; ++cycle) backend.watch_lock();
    });
    EXPECT_EQ(count_of(err, DISABLED_BY_USER), 1u) << err;

    // The next engagement holds again and says nothing more.
    const std::string later = stderr_of([&] {
        backend.set_lock(true);
        EXPECT_TRUE(CGEventTapIsEnabled(lock().tap_port.load()));
        EXPECT_FALSE(feed(key_event(0, true, 0)));
        backend.watch_lock();
    });
    EXPECT_EQ(count_of(later, DISABLED_BY_USER), 0u) << later;

    // Released, the notice changes nothing and is not reported.
    backend.set_lock(false);
    CGEventTapEnable(lock().tap_port.load(), true);
    ASSERT_TRUE(w::wait_for_serviced_tap(10000ms));
    w::clear_logs();
    const std::string released = stderr_of([&] {
        w::disable_taps(kCGEventTapDisabledByUserInput);
        backend.watch_lock();
    });
    EXPECT_EQ(count_of(released, DISABLED_BY_USER), 0u) << released;
    const std::vector<w::EventRecord> delivered = w::delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].type, kCGEventTapDisabledByUserInput);
}

TEST_F(Lock, TapReEnablesAreLoggedOncePerWatchWhenTheyHappened) {
    engage();
    const std::string line = " [INFO] input lock tap re-enabled after time-out\n";
    const std::string err = stderr_of([&] {
        w::disable_taps(kCGEventTapDisabledByTimeout);
        w::disable_taps(kCGEventTapDisabledByTimeout);
        backend.watch_lock();
    });
    EXPECT_EQ(count_of(err, line), 1u) << err;
    EXPECT_EQ(lock().tap_reenabled.load(), 0u);
    EXPECT_EQ(count_of(stderr_of([&] { backend.watch_lock(); }), line), 0u);
}

const std::string CANNOT_HOLD =
    " [WARN] input lock cannot hold the keyboard: secure event input is on\n";
const std::string HOLDS_AGAIN = " [WARN] input lock holds the keyboard again\n";

TEST_F(Lock, SecureEventInputIsReportedOncePerChangeWhileLocked) {
    w::set_secure_input(true);
    std::string err = stderr_of([&] {
        engage();
        EXPECT_EQ(backend.lock_warning(),
                  "input lock cannot hold the keyboard: secure event input is on");
        // The system keeps keystrokes from the tap: the hotkey cannot be seen.
        EXPECT_TRUE(feed(key_event(12, true, CTRL | SHIFT)));
        EXPECT_FALSE(hotkey->raised());
        // The mouse is still held.
        EXPECT_FALSE(
            feed(CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {3, 4}, kCGMouseButtonLeft)));
        for (int cycle = 0; cycle < 3; ++cycle) backend.watch_lock();
    });
    EXPECT_EQ(count_of(err, CANNOT_HOLD), 1u) << err;
    EXPECT_EQ(count_of(err, HOLDS_AGAIN), 0u) << err;

    w::set_secure_input(false);
    err = stderr_of([&] {
        for (int cycle = 0; cycle < 3; ++cycle) backend.watch_lock();
        EXPECT_EQ(backend.lock_warning(), std::nullopt);
        EXPECT_FALSE(feed(key_event(12, true, CTRL | SHIFT)));
        EXPECT_TRUE(hotkey->raised());
    });
    EXPECT_EQ(count_of(err, CANNOT_HOLD), 0u) << err;
    EXPECT_EQ(count_of(err, HOLDS_AGAIN), 1u) << err;

    // On again while locked: seen by the next watch.
    w::set_secure_input(true);
    err = stderr_of([&] {
        backend.watch_lock();
        backend.watch_lock();
    });
    EXPECT_EQ(count_of(err, CANNOT_HOLD), 1u) << err;

    // Released, nothing is watched; the next engagement reports afresh.
    err = stderr_of([&] {
        backend.set_lock(false);
        w::set_secure_input(false);
        backend.watch_lock();
        w::set_secure_input(true);
        backend.watch_lock();
        backend.set_lock(true);
    });
    EXPECT_EQ(count_of(err, HOLDS_AGAIN), 0u) << err;
    EXPECT_EQ(count_of(err, CANNOT_HOLD), 1u) << err;
}

TEST_F(Lock, WithoutSecureEventInputNothingIsSaid) {
    const std::string err = stderr_of([&] {
        engage();
        backend.watch_lock();
        backend.set_lock(false);
        backend.watch_lock();
    });
    EXPECT_EQ(err.find("[WARN]"), std::string::npos) << err;
    EXPECT_EQ(backend.lock_warning(), std::nullopt);
}

TEST_F(Lock, ASlowCallbackCostsOneEventAndTheLockHoldsAfterIt) {
    engage();
    // A loaded machine: the tap thread gets to the callback only after the system's limit.
    w::set_callback_limit(20ms);
    w::set_tap_service_delay(100ms);
    EXPECT_TRUE(feed(key_event(0, true, 0)));  // the system stopped waiting: it went through
    // The time-out notice follows on the tap thread and turns the tap back on.
    ASSERT_TRUE(eventually([this] { return lock().tap_reenabled.load() == 1; }, 10s));
    EXPECT_TRUE(CGEventTapIsEnabled(lock().tap_port.load()));
    w::set_tap_service_delay(0ms);
    w::set_callback_limit(10000ms);
    EXPECT_FALSE(feed(key_event(0, true, 0)));
    EXPECT_FALSE(
        feed(CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {3, 4}, kCGMouseButtonLeft)));
}

TEST(LockDeathTest, ATapThreadThatCannotStartEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mac::spawn_failed(std::system_error(EAGAIN, std::generic_category())),
                ::testing::ExitedWithCode(1),
                "^failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)\n$");
}

// A backend that goes takes its tap and its tap thread with it, also when it goes before its
// thread has published the tap: local input flows again, and the destructor's join returns.
TEST(LockEnd, ABackendThatGoesEndsItsTapAndItsThread) {
    w::reset();
    w::set_callback_limit(10000ms);
    {
        MacBackend backend;
        backend.set_lock(true);
        ASSERT_TRUE(w::wait_for_serviced_tap(10000ms));
        EXPECT_FALSE(feed(key_event(0, true, 0))) << "the engaged lock lets local input through";
    }
    EXPECT_EQ(w::live_taps(), 0u);
    EXPECT_TRUE(feed(key_event(0, false, 0)));
    for (int i = 0; i < 20; ++i) {
        MacBackend backend;
        backend.set_lock(true);
    }
    EXPECT_EQ(w::live_taps(), 0u);
    w::reset();
}

}  // namespace
}  // namespace zv
