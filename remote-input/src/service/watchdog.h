// The watchdog: a thread of server mode that revokes a session whose heartbeats have
// stopped or whose local user pressed the release hotkey, releases mouse buttons left held
// while the host is silent, and announces display layout changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "service/app.h"
#include "service/clock.h"

namespace zv {

inline constexpr Duration WATCHDOG_CYCLE = std::chrono::milliseconds(100);
inline constexpr Duration HEARTBEAT_TIMEOUT = std::chrono::seconds(30);
inline constexpr Duration STUCK_BUTTON_AGE = std::chrono::seconds(5);
inline constexpr std::uint64_t LAYOUT_CHECK_EVERY = 50;

// One cycle, numbered from 1, with `now` the monotonic reading it judges heartbeats by. Takes
// the backend mutex only around each group of backend calls and never while it holds the
// gate's, the display list's or the fingerprint's lock. Called on the watchdog thread; tests
// call it directly to run cycles without sleeping.
void watchdog_cycle(App& app, std::uint64_t cycle, Instant now);

// Takes the display list now; when it differs from the stored one, stores it, advances the
// generation, logs it and announces it with a display_layout notice. Any thread.
void check_layout(App& app);

// The watchdog thread: sleeps one cycle pause, runs a cycle, and again, until it is stopped.
// Keeps its share of `app` until then. The owner stops it from one thread.
class WatchdogThread {
public:
    // Starts the thread; throws std::system_error when it cannot be created.
    explicit WatchdogThread(std::shared_ptr<App> app);
    // Stops the thread and joins it.
    ~WatchdogThread();
    WatchdogThread(const WatchdogThread&) = delete;
    WatchdogThread& operator=(const WatchdogThread&) = delete;

    // Ends the thread: a pause ends at once, a cycle under way is finished first. Returns once
    // the thread has ended; later calls do nothing.
    void stop();

private:
    void run();

    std::shared_ptr<App> app_;
    std::mutex lock_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zv
