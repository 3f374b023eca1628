// The windows sway shows, from its IPC window tree: each view's process and rectangle, and the
// output it is on. No Wayland protocol tells a client which process a window belongs to; sway's
// IPC does, so exclusion works on sway and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_geometry.h"

namespace zv::wlroots {

struct SwayWindow {
    std::int64_t id = 0;      // the container's id
    std::int32_t pid = 0;     // the client's process, 0 unknown
    std::string app_name;     // app_id, or the X11 class for XWayland windows
    PixelRect rect;           // layout coordinates (logical), borders included
    PixelRect title;          // its title bar or tab, in layout coordinates; empty: none
    std::string output_name;  // the output whose tree holds the window
    bool visible = false;     // on a workspace shown right now
};

// The views of a get_tree reply in the tree's order (floating ones after the tiled ones of
// their workspace). nullopt: not the tree sway writes.
std::optional<std::vector<SwayWindow>> parse_sway_tree(std::string_view json);

// One connection to sway's IPC socket. Blocking, with a deadline per request, so a compositor
// that stops answering never holds the capture thread for long.
class SwayIpc {
public:
    // From SWAYSOCK; nullopt when it is unset or nobody listens there.
    static std::optional<SwayIpc> connect_from_environment();
    static std::optional<SwayIpc> connect(const std::string& path);
    SwayIpc(SwayIpc&& other) noexcept;
    SwayIpc& operator=(SwayIpc&& other) noexcept;
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;
    ~SwayIpc();

    // The tree's views; nullopt when the connection failed (it is then closed).
    std::optional<std::vector<SwayWindow>> windows();

private:
    explicit SwayIpc(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// sway's window and workspace events, on a connection of their own. sway writes every event
// before its answer to any later request on the same connection, so a round trip made after a
// copy came in brings every change sway made before it: a window that opens is known before
// the first copy that shows it is sent. Blocking, with a deadline per round trip.
class SwayEvents {
public:
    // Subscribed; nullopt when nobody listens at `path` or sway refuses the subscription.
    static std::optional<SwayEvents> connect(const std::string& path);
    SwayEvents(SwayEvents&& other) noexcept;
    SwayEvents& operator=(SwayEvents&& other) noexcept;
    SwayEvents(const SwayEvents&) = delete;
    SwayEvents& operator=(const SwayEvents&) = delete;
    ~SwayEvents();

    // Reads up to a fresh round trip: true when an event came since the last call; nullopt
    // when the connection failed (it is then closed).
    std::optional<bool> changed();

private:
    explicit SwayEvents(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::string body_;  // the last message read, kept for its memory
};

}  // namespace zv::wlroots
