// Which backend this process drives: the one place a platform is chosen.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "service/backend.h"

namespace zv {

enum class Platform { Simulated, X11, Wlroots };

// ZV_PLATFORM's value: none (unset) or "simulated" is the simulated macOS world, "x11" the X
// server named by DISPLAY, "wlroots" the Wayland compositor named by WAYLAND_DISPLAY; anything
// else is no platform.
std::optional<Platform> platform_from(const char* value);

// Reads ZV_PLATFORM once, at start, before any thread runs. An unknown value is logged at ERROR
// as "unknown platform: <value> (expected simulated, x11 or wlroots)" and false returned: the
// process then exits with status 1. Under x11 and wlroots, hello_ok and --info report "linux".
bool choose_platform();

// A new backend for the chosen platform. Called once in server mode and once by each
// diagnostic mode.
std::unique_ptr<InputBackend> make_platform_backend();

}  // namespace zv
