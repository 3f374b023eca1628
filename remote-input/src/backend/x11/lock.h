// The local input lock on X: an XInput 2 grab of every physical slave keyboard and pointer,
// held on a connection and thread of its own. While the devices are grabbed their events reach
// only that connection, so the local user's input reaches no application, while the helper's
// XTest input (from the XTEST slaves, never grabbed) still does. A core keyboard grab is no
// use: it swallows XTest input too. The grab ends when its connection closes, so it ends with
// the backend that owns it, and with the process whatever way the process ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "service/hotkey.h"

namespace zv::x11 {

// Made by the backend, one per backend; its thread (started on first engagement) shares the
// state with it and ends with it.
class InputLock {
public:
    // Ctrl+Shift+Q on the grabbed keyboards raises `hotkey` while the lock is engaged.
    explicit InputLock(std::shared_ptr<HotkeyFlag> hotkey);
    // Ends the thread, whose connection's close ends the grab. Waits for it at most the
    // same short limit: a thread caught in a request to a server that does not answer is
    // left to end by itself.
    ~InputLock();
    InputLock(const InputLock&) = delete;
    InputLock& operator=(const InputLock&) = delete;

    // The grab is wanted (engage called last), whether or not every device is grabbed now.
    bool engaged() const;
    // Asks the thread to grab the physical devices of the server `display_name` and waits
    // until it has, or until a short limit passes. Re-grabs when devices are added or
    // re-attached. Logs at ERROR when the server cannot be reached and at WARN when a device
    // cannot be grabbed, once until that changes. Returns true when every physical device is
    // grabbed.
    bool engage(const std::string& display_name);
    // While the lock is wanted and not every device is grabbed (another client holds a grab,
    // the server went away and came back), asks the thread to try again. Does not wait; the
    // watchdog calls it every cycle.
    void retry();
    // Ungrabs and waits until the ungrab is done (or the same short limit passes). A server
    // that keeps the ungrab waiting past `end` loses the lock's connection, which ends the grab
    // as well.
    void release(std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() +
                                                             std::chrono::seconds(2));

    struct Shared;

private:
    bool request(bool want, const std::string& display_name,
                 std::chrono::steady_clock::time_point end);

    const std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace zv::x11
