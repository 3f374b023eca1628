// The local input lock's state and the pieces of its event tap. The tap thread and the backend
// share nothing but one LockState; every access to it is a single sequentially consistent load,
// store or exchange.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>

#include "service/hotkey.h"

namespace zv::mac {

// Made by the backend and shared with its tap thread, which keeps it for as long as it runs;
// the tap's callback reaches it through its user info.
struct LockState {
    explicit LockState(std::shared_ptr<HotkeyFlag> flag) : hotkey(std::move(flag)) {}

    // The lock is engaged: the tap swallows every event without the own-event marker.
    std::atomic<bool> locked{false};
    // The tap, published by the tap thread once its run-loop source exists; never cleared, and
    // released only by the backend's destructor, so set_lock can always use what it reads.
    std::atomic<CFMachPortRef> tap_port{nullptr};
    // A tap thread has been started and has not given up; at most one runs.
    std::atomic<bool> tap_started{false};
    // The backend is going: a tap published from now on is invalidated at once by its thread.
    std::atomic<bool> closing{false};
    // Times the tap turned itself back on after the system disabled it for a late callback;
    // the backend's watch takes it (exchanging 0) and logs when it moved.
    std::atomic<std::uint64_t> tap_reenabled{0};
    // The local user had the system turn event taps off while the lock was engaged; the lock
    // counts as released until the next engagement. Taken by the backend's watch, which logs.
    std::atomic<bool> disabled_by_user{false};
    // Raised on Ctrl+Shift+Q while locked.
    const std::shared_ptr<HotkeyFlag> hotkey;
};

// Body of the tap thread: creates the tap and runs its run loop until the tap is invalidated
// (the backend's end). Logs one ERROR line and clears tap_started when the tap or its source
// cannot be made.
void tap_thread_main(std::shared_ptr<LockState> state);

// The fatal path when the tap thread cannot start: writes "failed to spawn thread: " with the
// system's error to standard error and exits with status 1 at once.
[[noreturn]] void spawn_failed(const std::system_error& error);

// The tap's callback, on the tap thread, for every input event of the machine while the tap
// is enabled; `user_info` is the LockState. Returns the event to let it pass, NULL to swallow
// it. Takes no lock, allocates nothing and logs nothing.
CGEventRef tap_callback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

}  // namespace zv::mac
