#include "process/platform_backend.h"

#include <cstdlib>
#include <string>

#include "service/backends.h"
#include "service/log.h"
#include "zv/log_escape.h"

namespace zv {

std::optional<Platform> platform_from(const char* value) {
    if (value == nullptr) return Platform::Simulated;
    const std::string_view v(value);
    if (v == "simulated") return Platform::Simulated;
    if (v == "x11") return Platform::X11;
    if (v == "wlroots") return Platform::Wlroots;
    return std::nullopt;
}

std::optional<Platform> choose_platform() {
    const char* value = std::getenv("ZV_PLATFORM");
    const std::optional<Platform> platform = platform_from(value);
    if (!platform) {
        // The value is the environment's: control characters must not break the log into lines.
        log::error("unknown platform: " + escape_control(value) +
                   " (expected simulated, x11 or wlroots)");
    }
    return platform;
}

std::string_view reported_platform(Platform platform) {
    return platform == Platform::Simulated ? PLATFORM_NAME : LINUX_PLATFORM_NAME;
}

std::unique_ptr<InputBackend> make_platform_backend(Platform platform,
                                                    std::shared_ptr<HotkeyFlag> hotkey) {
    switch (platform) {
        case Platform::X11:
            return make_x11_backend(std::move(hotkey));
        case Platform::Wlroots:
            return make_wlroots_backend();
        case Platform::Simulated:
            break;
    }
    return make_mac_backend(std::move(hotkey));
}

}  // namespace zv
