#include "zv/platform.h"

#include <cstdlib>
#include <string_view>

#include "zv/log_escape.h"

namespace zv {

std::optional<Platform> platform_from(const char* value) {
    if (value == nullptr) return Platform::Simulated;
    const std::string_view v(value);
    if (v == "simulated") return Platform::Simulated;
    if (v == "x11") return Platform::X11;
    if (v == "wlroots") return Platform::Wlroots;
    if (v == "gnome") return Platform::Gnome;
    return std::nullopt;
}

std::optional<Platform> platform_from_env(std::string& error) {
    const char* value = std::getenv("ZV_PLATFORM");
    const std::optional<Platform> platform = platform_from(value);
    // The value is the environment's: control characters must not break a line into two.
    if (!platform) {
        error = "unknown platform: " + escape_control(value) +
                " (expected simulated, x11, wlroots or gnome)";
    }
    return platform;
}

}  // namespace zv
