// The platform a process of ours runs on, from ZV_PLATFORM: the one parser the helper and the
// capture library share.
#pragma once

#include <optional>
#include <string>

namespace zv {

enum class Platform { Simulated, X11, Wlroots, Gnome };

// `value` of ZV_PLATFORM: none (unset) or "simulated" is the simulated macOS world, "x11" the X
// server named by DISPLAY, "wlroots" the Wayland compositor named by WAYLAND_DISPLAY, "gnome" the mutter of the session
// bus (DBUS_SESSION_BUS_ADDRESS) and WAYLAND_DISPLAY; anything
// else, the empty text included, is no platform.
std::optional<Platform> platform_from(const char* value);

// Reads ZV_PLATFORM. For an unknown value returns nothing and sets `error` to "unknown
// platform: <value> (expected simulated, x11, wlroots or gnome)", the value with its control
// characters escaped, ready for a log or status line.
std::optional<Platform> platform_from_env(std::string& error);

}  // namespace zv
