// The flag the input lock raises when the local user presses the release hotkey.
#pragma once

#include <atomic>

namespace zv {

// One per process in server mode, shared (std::shared_ptr) by whoever needs it: the backend,
// whose input lock raises it when the release hotkey is pressed while input is locked; the
// watchdog, which reads it and clears it after a revocation; the request handler, which clears
// it at session start; the lock self-test, which clears and polls it. Every operation is one
// sequentially consistent atomic operation, so any thread may use it without a lock.
class HotkeyFlag {
public:
    void raise() { raised_.store(true); }
    void clear() { raised_.store(false); }
    bool raised() const { return raised_.load(); }

private:
    std::atomic<bool> raised_{false};
};

}  // namespace zv
