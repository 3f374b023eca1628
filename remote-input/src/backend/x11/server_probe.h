// Whether an X server answers at a display name within a deadline. Xlib and xcb connect and
// wait for the server's answer without any limit, so a socket that accepts and never answers
// (answers in part, or answers something else) would hang the helper; this asks first, on a
// socket of its own that gives up at the deadline: the whole connection setup, and one request.
// A refusal is told here, so the libraries never meet it (they print its reason raw).
#pragma once

#include <chrono>
#include <string>

namespace zv::x11 {

inline constexpr std::chrono::milliseconds CONNECT_DEADLINE{2000};

enum class ProbeResult {
    Answers,    // an X server accepted the connection and answered a request (or refused a
                // cookie other than the one the libraries would present)
    Refused,    // nothing listens there, or the server refused the connection
    Silent,     // connected, but the whole answer did not come before the deadline
    Garbage,    // something that is no X server answered
    Unchecked,  // a name this check does not understand: let the library try
};

// `name` as in $DISPLAY: ":N", "unix:N", "host:N" (TCP 6000 + N), each with an optional ".S".
// `why` says what went wrong; a server's own words in it are escaped for a log line. `peer`
// gets the server's socket address (a sockaddr, as getpeername gives it) when it answers.
ProbeResult probe_server(const std::string& name, std::chrono::milliseconds deadline,
                         std::string* why = nullptr, std::string* peer = nullptr);

}  // namespace zv::x11
