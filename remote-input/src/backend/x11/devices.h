// The input devices of an X server as the backend tells them apart: the XTEST slaves carry
// XTest input (the helper's own, and any other XTest client's); every other slave is the local
// user's hardware.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace zv::x11 {

bool is_xtest_device(Display* display, const XIDeviceInfo& info);

// Keys and buttons the XTEST slaves hold, as the server sees them.
struct XTestHeld {
    char keys[32] = {};    // bit per keycode
    unsigned buttons = 0;  // bit per button number 1..31
};
XTestHeld xtest_held(Display* display);

}  // namespace zv::x11
