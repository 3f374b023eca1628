// The local input lock on X: an XInput 2 grab of every physical slave keyboard and pointer,
// held on a connection and thread of its own. While the devices are grabbed their events reach
// only that connection, so the local user's input reaches no application, while the helper's
// XTest input (from the XTEST slaves, never grabbed) still does. A core keyboard grab is no
// use: it swallows XTest input too. The grab ends when its connection closes, so it ends with
// the process whatever way the process ends.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "service/hotkey.h"

namespace zv::x11 {

// The lock is engaged: the grab is wanted and a Ctrl+Shift+Q seen on it raises the hotkey
// flag of the last engagement.
extern std::atomic<bool> LOCKED;

// Asks the lock thread (started on first use, lives until the process ends) to grab the
// physical devices of the server `display_name` and waits until it has, or until a short
// limit passes. Re-grabs when devices are added or re-attached. Logs at ERROR when the server
// cannot be reached and at WARN when a device cannot be grabbed, once until that changes. Returns
// true when every physical device is grabbed. Ctrl+Shift+Q on the grabbed keyboards raises
// `hotkey`.
bool engage_lock(const std::string& display_name, std::shared_ptr<HotkeyFlag> hotkey);
// While the lock is wanted and not every device is grabbed (another client holds a grab, the
// server went away and came back), asks the thread to try again. Does not wait; the watchdog
// calls it every cycle.
void retry_lock();
// Ungrabs and waits until the ungrab is done (or the same short limit passes).
void release_lock();

}  // namespace zv::x11
