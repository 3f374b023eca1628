#include "process/platform_backend.h"

#include <string>

#include "service/backends.h"
#include "service/log.h"

namespace zv {

std::optional<Platform> choose_platform() {
    std::string error;
    const std::optional<Platform> platform = platform_from_env(error);
    if (!platform) log::error(error);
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
        case Platform::Gnome:
            return make_gnome_backend();
        case Platform::Simulated:
            break;
    }
    return make_mac_backend(std::move(hotkey));
}

}  // namespace zv
