// Which backend this process drives: the one place a platform is chosen.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "service/backend.h"
#include "service/hotkey.h"
#include "zv/platform.h"

namespace zv {

// Reads ZV_PLATFORM once, at start (platform_from_env). An unknown value is logged at ERROR
// and nothing returned: the process then exits with status 1.
std::optional<Platform> choose_platform();

// What hello_ok and --info report: "macos" on the simulated world, "linux" under x11, wlroots and gnome.
std::string_view reported_platform(Platform platform);

// A new backend for the platform, whose input lock raises `hotkey`. Called once in server mode
// and once by each diagnostic mode.
std::unique_ptr<InputBackend> make_platform_backend(Platform platform,
                                                    std::shared_ptr<HotkeyFlag> hotkey);

}  // namespace zv
