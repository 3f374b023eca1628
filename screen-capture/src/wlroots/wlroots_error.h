// Errors of the wlroots capture source: a code of its own domain and a readable text.
#pragma once

#include <string>

namespace zv::wlroots {

inline constexpr const char* kWlrootsErrorDomain = "zv.capture.wlroots";

enum class WlrootsErrorCode : int {
    cannot_connect = 1,    // no compositor at WAYLAND_DISPLAY, or it refused us
    missing_protocol = 2,  // no screencopy, wl_shm or xdg_output global
    output_removed = 3,    // the captured output went away
    connection_lost = 4,   // the compositor ended or closed our connection
    copy_failed = 5,       // the compositor could not copy the output
    unsupported_format = 6,  // a shared-memory format the conversion does not read
    internal = 7,          // a resource of ours (thread, memory file) could not be made
};

struct WlrootsError {
    WlrootsErrorCode code = WlrootsErrorCode::cannot_connect;
    std::string message;
};

}  // namespace zv::wlroots
