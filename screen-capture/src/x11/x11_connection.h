// One xcb connection to the X server and the extensions the capture needs. xcb reports a broken
// connection through xcb_connection_has_error rather than exiting, which a library inside the
// host's process requires.
//
// Threads: one thread at a time (the session's start, then the capture thread).
// Lifetime: owned by the capture source; disconnects on destruction.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x11_error.h"

namespace zv::x11 {

struct X11Monitor {
    std::uint32_t id = 0;  // the monitor's name atom, as the input helper reports displays
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

struct X11Application {
    std::int32_t pid = 0;
    std::string name;
};

class XcbConnection {
public:
    // Connects to `displayName` (null: $DISPLAY) and checks the extensions.
    static std::unique_ptr<XcbConnection> open(const char* display_name, X11Error* error);
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    const xcb_screen_t& screen() const { return *screen_; }
    const std::string& display_name() const { return displayName_; }
    std::uint32_t resource_id_mask() const { return resourceIdMask_; }
    bool has_shm() const { return hasShm_; }
    bool has_shm_pixmaps() const { return hasShmPixmaps_; }
    // XInput 2.2's raw motion tells of pointer moves; 0 without it.
    std::uint8_t xinput_opcode() const { return xinputOpcode_; }
    bool has_randr_monitors() const { return hasRandrMonitors_; }
    std::uint8_t damage_first_event() const { return damageFirstEvent_; }
    std::uint8_t xfixes_first_event() const { return xfixesFirstEvent_; }
    xcb_atom_t atom_wm_state() const { return wmState_; }
    xcb_atom_t atom_net_wm_pid() const { return netWmPid_; }
    bool lost() const { return xcb_connection_has_error(connection_) != 0; }

    // RandR monitors in the server's order; without RandR 1.5, or with no monitor active, the
    // whole screen as one monitor with id 0 (as the input helper lists it). nullopt when the
    // server did not answer.
    std::optional<std::vector<X11Monitor>> monitors() const;
    // Client resource base -> process id, for every client that reports one.
    std::vector<std::pair<std::uint32_t, std::int32_t>> client_pids() const;
    // This process as the server knows it: the process of this very connection, which differs
    // from getpid() inside another PID namespace. 0 when the server does not tell.
    std::int32_t own_pid_as_seen_by_server() const;
    // The process owning the client of `window`, 0 when unknown.
    static std::int32_t owner_pid(std::uint32_t window, std::uint32_t resource_id_mask,
                                  const std::vector<std::pair<std::uint32_t, std::int32_t>>& pids);
    // Processes owning a top-level window (a child of the root, or a window a window manager
    // framed), in the server's client order.
    std::vector<X11Application> applications() const;

private:
    XcbConnection() = default;

    xcb_connection_t* connection_ = nullptr;
    std::uint64_t registration_ = 0;  // the socket, breakable by a stop (BlockingSockets)
    const xcb_screen_t* screen_ = nullptr;
    xcb_window_t root_ = 0;
    std::string displayName_;
    std::uint32_t resourceIdMask_ = 0;
    std::uint32_t resourceIdBase_ = 0;
    xcb_atom_t wmState_ = XCB_NONE;
    xcb_atom_t netWmPid_ = XCB_NONE;
    bool hasShm_ = false;
    bool hasShmPixmaps_ = false;
    std::uint8_t xinputOpcode_ = 0;
    bool hasRandrMonitors_ = false;
    std::uint8_t damageFirstEvent_ = 0;
    std::uint8_t xfixesFirstEvent_ = 0;
};

// The name a process goes by: its executable's base name from the command line, else its
// kernel name; "" when the process is gone.
std::string process_name(std::int32_t pid);

// ":N" for the display the connection went to (DISPLAY when null).
std::string display_id(const char* display_name);

}  // namespace zv::x11
