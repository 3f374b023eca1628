// Process-wide state of the local input lock and the pieces of its event tap. The tap thread
// and set_lock share nothing but these atomics (and HOTKEY_TRIGGERED); every access is a single
// sequentially consistent load, store or exchange.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <atomic>
#include <system_error>

#include "service/hotkey.h"

namespace zv {

// The lock is engaged: the tap swallows every event without the own-event marker.
extern std::atomic<bool> LOCKED;
// The tap, published by the tap thread once its run-loop source exists; never cleared and
// never released, so set_lock can always use what it reads.
extern std::atomic<CFMachPortRef> TAP_PORT;
// A tap thread has been started and has not given up; at most one runs.
extern std::atomic<bool> TAP_STARTED;

// Body of the detached tap thread: creates the tap and runs its run loop for the life of the
// process. Logs one ERROR line and clears TAP_STARTED when the tap or its source cannot be made.
void tap_thread_main();

// The fatal path when the tap thread cannot start: writes "failed to spawn thread: " with the
// system's error to standard error and exits with status 1 at once.
[[noreturn]] void spawn_failed(const std::system_error& error);

// The tap's callback, on the tap thread, for every input event of the machine while the tap
// is enabled. Returns the event to let it pass, NULL to swallow it. A time-out notice while
// locked turns the tap back on, passes, and counts in TAP_REENABLED. Takes no lock, allocates
// nothing and logs nothing.
CGEventRef tap_callback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

}  // namespace zv
