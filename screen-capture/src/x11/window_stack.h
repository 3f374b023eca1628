// The root's children in stacking order with their owners: what the exclusion paints black and
// what the application list is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pixels.h"
#include "x11_connection.h"

namespace zv::x11 {

struct TopLevelWindow {
    std::uint32_t id = 0;
    PixelRect rect;  // root coordinates, border included
    bool viewable = false;
    // Owners of the window and of its direct children (a window manager's frame holds the
    // application's window), 0 for a client that reports no process.
    std::vector<std::int32_t> pids;
};

// Bottom first. nullopt when the server did not answer. All requests are sent before the first
// reply is awaited, so this costs a few round trips whatever the number of windows.
std::optional<std::vector<TopLevelWindow>> top_level_windows(const XcbConnection& connection);

}  // namespace zv::x11
