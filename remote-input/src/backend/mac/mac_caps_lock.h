// Caps Lock is the keyboard driver's state, not an event's: a posted key or flags-changed event
// of its key changes nothing on a Mac, at any tap location. The HID system's parameter
// connection sets it as the key does (state, light, and the AlphaShift flag of later key events).
#pragma once

namespace zv::mac {

// Turns Caps Lock over through IOHIDGetModifierLockState and IOHIDSetModifierLockState on the
// IOHIDSystem service. Does nothing when the service cannot be opened or read.
void toggle_caps_lock();

}  // namespace zv::mac
