// XTest input written with xcb on the Xlib connection. Xlib takes its display lock for every
// call and reads the socket after every flush; the requests of a pointer or key event need
// neither, and xcb keeps them in order with whatever Xlib has buffered before them.
#pragma once

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// The auto-repeat of every key at once (`repeats`, a bit per keycode), as XKB's per-key repeat
// control (SetControls, `xkb_opcode` the extension's major opcode). The core request for one
// key's repeat is a keymap change to XKB clients too (the server follows it with a MapNotify),
// and a client that starts its keyboard state again on one (Qt does) loses the modifiers held
// meanwhile; a change of the controls is none. Through xcb, as the presses it goes with.
inline void set_key_repeats(Display* display, std::uint8_t xkb_opcode,
                            const std::array<char, 32>& repeats) {
    constexpr std::uint8_t SET_CONTROLS = 7;
    constexpr std::uint32_t PER_KEY_REPEAT = 1u << 30;
    constexpr std::uint16_t CORE_KEYBOARD = 0x100;
    // The request as the XKB protocol lays it out: 100 bytes, every other control untouched.
    std::array<std::uint8_t, 100> request{};
    request[1] = SET_CONTROLS;
    std::memcpy(&request[4], &CORE_KEYBOARD, 2);
    std::memcpy(&request[32], &PER_KEY_REPEAT, 4);  // changeControls
    std::copy(repeats.begin(), repeats.end(), request.begin() + 68);
    iovec parts[3] = {};
    parts[2].iov_base = request.data();
    parts[2].iov_len = request.size();
    xcb_protocol_request_t header{};
    header.count = 1;
    header.opcode = xkb_opcode;
    header.isvoid = 1;
    (void)xcb_send_request(XGetXCBConnection(display), 0, parts + 2, &header);
}

// One write of everything buffered; false when the connection has failed.
inline bool flush(Display* display) {
    return xcb_flush(XGetXCBConnection(display)) > 0;
}

}  // namespace zv::x11
