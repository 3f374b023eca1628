// The root's children in stacking order with the clients inside them: what the exclusion paints
// black and what the application list is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixels.h"
#include "x11_connection.h"

namespace zv::x11 {

// An ICCCM client window (one carrying WM_STATE) and what it says of its process.
struct ClientWindow {
    std::uint32_t id = 0;
    std::int32_t net_wm_pid = 0;  // _NET_WM_PID, 0 when not set
    std::string machine;          // WM_CLIENT_MACHINE, "" when not set
};

struct TopLevelWindow {
    std::uint32_t id = 0;
    PixelRect rect;  // root coordinates, border included
    bool viewable = false;
    bool override_redirect = false;
    bool drawn = true;  // false: an InputOnly window, never in the picture
    // Owners (as the server knows them) of the window and of every client inside it, at any
    // depth (a window manager's frame may nest the client one or two levels down), 0 for a
    // client that reports no process. The window's own owner first. A managed frame whose client
    // is not marked yet counts the owners of every window inside it.
    std::vector<std::int32_t> pids;
    std::vector<ClientWindow> clients;
};

// Bottom first. nullopt when the server did not answer. Requests go out one tree level at a
// time, so this costs a few round trips whatever the number of windows.
// `follow`: an event mask selected on every window described and on every client found, before
// anything is read of it, so that a change after the read is told by an event.
std::optional<std::vector<TopLevelWindow>> top_level_windows(const XcbConnection& connection,
                                                             std::uint32_t follow = 0);
// The same for the given children of the root, in the order given; a window that is gone is
// left out.
std::optional<std::vector<TopLevelWindow>> describe_windows(const XcbConnection& connection,
                                                            const std::vector<std::uint32_t>& ids,
                                                            std::uint32_t follow = 0);

}  // namespace zv::x11
