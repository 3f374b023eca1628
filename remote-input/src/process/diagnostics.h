// The one-shot diagnostic modes: --info, --selftest and --selftest-lock. Each runs on the
// calling thread against a backend the caller owns and calls directly (no shared holder), and
// returns the process exit status.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "service/backend.h"
#include "service/clock.h"
#include "service/hotkey.h"

namespace zv {

// Receives the output text; the caller writes it out and flushes at once, so every console
// line is visible before the next step begins.
using Print = std::function<void(std::string_view text)>;

// The --info document: displays, helper_version, permission, platform (as given), proto.
std::string info_document(InputBackend& backend, std::string_view platform);

// Prints the --info document. Returns 0.
int run_info(InputBackend& backend, std::string_view platform, const Print& print);

// Prints the --info members plus "tests" (displays, mouse_move, permission). Returns 0 when
// all three pass, otherwise 1.
int run_selftest(InputBackend& backend, std::string_view platform, const Print& print);

// Time for the lock self-test; the defaults are the monotonic clock and a real sleep.
struct LockTestTime {
    std::function<Instant()> now;
    std::function<void(Duration)> sleep;
};

inline constexpr Duration LOCK_TEST_LIMIT = std::chrono::seconds(15);
inline constexpr Duration LOCK_TEST_POLL = std::chrono::milliseconds(100);

// Engages the input lock and waits up to 15 s, polling every 100 ms, for the release hotkey
// (`hotkey`, the flag the backend's lock raises); prints "WARN: " and the backend's lock
// warning, if it has one, right after the LOCK ENGAGED line;
// the deadline is tested before the flag. Always unlocks and resets the held input before it
// returns, except when the permission is missing (then nothing was engaged). Returns 0 when the
// hotkey was seen, otherwise 1.
int run_selftest_lock(InputBackend& backend, HotkeyFlag& hotkey, const Print& print,
                      LockTestTime time = {});

}  // namespace zv
