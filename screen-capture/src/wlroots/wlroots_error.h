// Errors of the wlroots capture source: a code of its own domain and a readable text.
#pragma once

#include <string>

namespace zv::wlroots {

inline constexpr const char* WLROOTS_ERROR_DOMAIN = "zv.capture.wlroots";

enum class WlrootsErrorCode : int {
    CannotConnect = 1,      // no compositor at WAYLAND_DISPLAY, or it refused us
    MissingProtocol = 2,    // no screencopy, wl_shm or xdg_output global
    OutputRemoved = 3,      // the captured output went away
    ConnectionLost = 4,     // the compositor ended or closed our connection
    CopyFailed = 5,         // the compositor could not copy the output
    UnsupportedFormat = 6,  // a shared-memory format the conversion does not read
    Internal = 7,           // a resource of ours (thread, memory file) could not be made
};

struct WlrootsError {
    WlrootsErrorCode code = WlrootsErrorCode::CannotConnect;
    std::string message;
};

}  // namespace zv::wlroots
