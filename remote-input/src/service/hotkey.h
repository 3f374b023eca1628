// The flag the input lock's tap raises when the local user presses the release hotkey.
#pragma once

#include <atomic>

namespace zv {

// Raised by the input lock's tap when the release hotkey is pressed while input is locked;
// read and cleared by the watchdog, cleared at session start and by set_lock(true).
// Only single, sequentially consistent operations touch it.
extern std::atomic<bool> HOTKEY_TRIGGERED;

}  // namespace zv
