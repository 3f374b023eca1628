// Which windows a capture keeps out: those of one process, found by what the X server and the
// windows say of it. A client window belongs to the process when the server names the process
// as its owner (X-Resource), or, for a process in another PID namespace, when the window's
// _NET_WM_PID names it on this machine (WM_CLIENT_MACHINE). This very process is also known by
// the server's number for its own connection, which differs inside a PID namespace.
//
// Threads: made on the caller's thread, then read by the capture thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window_stack.h"
#include "x11_connection.h"

namespace zv::x11 {

class WindowExclusion {
public:
    // `pid` as the host names it; 0: windows whose client reports no process.
    WindowExclusion(const XcbConnection& connection, std::int32_t pid);

    bool excludes(const TopLevelWindow& window) const;
    // Whether anything the server knows now names the process: a client of it, or a client
    // window whose _NET_WM_PID names it here. False: its windows cannot be found.
    bool can_match(const XcbConnection& connection) const;

private:
    std::int32_t pid_;
    std::vector<std::int32_t> serverPids_;  // the process as the server may name it
    std::string hostName_;                  // this machine, for _NET_WM_PID
};

}  // namespace zv::x11
