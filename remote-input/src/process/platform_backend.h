// Which backend this process drives: the one place a platform is chosen.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "service/backend.h"
#include "service/hotkey.h"

namespace zv {

enum class Platform { Simulated, X11, Wlroots };

// ZV_PLATFORM's value: none (unset) or "simulated" is the simulated macOS world, "x11" the X
// server named by DISPLAY, "wlroots" the Wayland compositor named by WAYLAND_DISPLAY; anything
// else is no platform.
std::optional<Platform> platform_from(const char* value);

// Reads ZV_PLATFORM once, at start. An unknown value is logged at ERROR as "unknown platform:
// <value> (expected simulated, x11 or
// wlroots)" and nothing returned: the process then exits with
// status 1.
std::optional<Platform> choose_platform();

// What hello_ok and --info report: "macos" on the simulated world, "linux" under x11 and wlroots.
std::string_view reported_platform(Platform platform);

// A new backend for the platform, whose input lock raises `hotkey`. Called once in server mode
// and once by each diagnostic mode.
std::unique_ptr<InputBackend> make_platform_backend(Platform platform,
                                                    std::shared_ptr<HotkeyFlag> hotkey);

}  // namespace zv
