// The one place the library picks its capture source.
#include <zv/platform.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "capture_source.h"

namespace zv {

std::shared_ptr<CaptureSource> choose_capture_source(CaptureErrorRef& error) {
    error = nullptr;
    std::string text;
    // The library takes an empty value for unset; the helper refuses it.
    const char* value = std::getenv("ZV_PLATFORM");
    const std::optional<Platform> platform =
        value != nullptr && *value == '\0' ? Platform::Simulated : platform_from_env(text);
    if (platform == Platform::Simulated) return make_screencapturekit_source();
    if (platform == Platform::X11) return make_x11_source();
    if (platform == Platform::Wlroots) return make_wlroots_source();
    if (platform == Platform::Gnome) return make_gnome_source();
    auto unknown = std::make_shared<CaptureError>();
    unknown->domain = CAPTURE_ERROR_DOMAIN;
    unknown->code = static_cast<std::int64_t>(CaptureErrorCode::UnknownPlatform);
    unknown->localizedDescription = text;
    unknown->description = unknown->localizedDescription;
    error = std::move(unknown);
    return nullptr;
}

}  // namespace zv
