// Errors of the X11 capture source: a code of its own domain and a readable text.
#pragma once

#include <string>

namespace zv::x11 {

inline constexpr const char* kX11ErrorDomain = "zv.capture.x11";

enum class X11ErrorCode : int {
    cannot_connect = 1,      // no X server at DISPLAY, or it refused us
    missing_extension = 2,   // MIT-SHM, XFIXES, DAMAGE or X-Resource absent or too old
    unsupported_screen = 3,  // a pixel format the grab cannot convert
    connection_lost = 4,     // the server went away or closed our connection
    monitor_removed = 5,     // the captured RandR monitor is gone
    grab_failed = 6,         // the server refused to hand out the picture
};

struct X11Error {
    X11ErrorCode code = X11ErrorCode::cannot_connect;
    std::string message;
};

}  // namespace zv::x11
