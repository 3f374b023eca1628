// Whether an X server answers at a display name within a deadline. Xlib and xcb connect and
// wait for the server's greeting without any limit, so a socket that accepts and never
// answers (or answers something else) would hang the helper; this asks first, on a socket of
// its own that gives up at the deadline.
#pragma once

#include <chrono>
#include <string>

namespace zv::x11 {

inline constexpr std::chrono::milliseconds CONNECT_DEADLINE{2000};

enum class ProbeResult {
    Answers,    // an X server's greeting came (accepted, refused or asking for more auth)
    Refused,    // nothing listens there
    Silent,     // connected, but no greeting before the deadline
    Garbage,    // something that is no X server answered
    Unchecked,  // a name this check does not understand: let the library try
};

// `name` as in $DISPLAY: ":N", "unix:N", "host:N" (TCP 6000 + N), each with an optional ".S".
ProbeResult probe_server(const std::string& name, std::chrono::milliseconds deadline,
                         std::string* why = nullptr);

}  // namespace zv::x11
