// XTest input written with xcb on the Xlib connection. Xlib takes its display lock for every
// call and reads the socket after every flush; the requests of a pointer or key event need
// neither, and xcb keeps them in order with whatever Xlib has buffered before them.
#pragma once

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>

namespace zv::x11 {

inline void fake_key(Display* display, unsigned code, bool down) {
    xcb_test_fake_input(XGetXCBConnection(display), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                        static_cast<std::uint8_t>(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

inline void fake_button(Display* display, unsigned button, bool down) {
    xcb_test_fake_input(XGetXCBConnection(display), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                        static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// Absolute, in root pixels of the pointer's screen.
inline void fake_motion(Display* display, int x, int y) {
    xcb_test_fake_input(XGetXCBConnection(display), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME,
                        XCB_NONE, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
}

// The auto-repeat of one key.
inline void set_key_repeat(Display* display, unsigned code, bool on) {
    const std::uint32_t values[2] = {code, on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF};
    xcb_change_keyboard_control(XGetXCBConnection(display), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE,
                                values);
}

// One write of everything buffered; false when the connection has failed.
inline bool flush(Display* display) {
    return xcb_flush(XGetXCBConnection(display)) > 0;
}

}  // namespace zv::x11
