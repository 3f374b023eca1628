// The flag the input lock's tap raises when the local user presses the release hotkey.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv {

// Raised by the input lock's tap when the release hotkey is pressed while input is locked;
// read and cleared by the watchdog, cleared at session start and by set_lock(true).
// Only single, sequentially consistent operations touch it.
extern std::atomic<bool> HOTKEY_TRIGGERED;

// Times the input lock's tap turned itself back on after the system disabled it for a late
// callback. The tap adds to it; the watchdog takes it (exchanging 0) and logs when it moved.
extern std::atomic<std::uint64_t> TAP_REENABLED;

}  // namespace zv
