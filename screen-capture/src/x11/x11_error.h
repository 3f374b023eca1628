// Errors of the X11 capture source: a code of its own domain and a readable text.
#pragma once

#include <string>

namespace zv::x11 {

inline constexpr const char* X11_ERROR_DOMAIN = "zv.capture.x11";

enum class X11ErrorCode : int {
    CannotConnect = 1,      // no X server at DISPLAY, or it refused us
    MissingExtension = 2,   // MIT-SHM, XFIXES, DAMAGE or X-Resource absent or too old
    UnsupportedScreen = 3,  // a pixel format the grab cannot convert
    ConnectionLost = 4,     // the server went away or closed our connection
    MonitorRemoved = 5,     // the captured RandR monitor is gone
    GrabFailed = 6,         // the server refused to hand out the picture
};

struct X11Error {
    X11ErrorCode code = X11ErrorCode::CannotConnect;
    std::string message;
};

}  // namespace zv::x11
