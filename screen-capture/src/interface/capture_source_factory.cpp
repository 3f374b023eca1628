// The one place the library picks its capture source.
#include <zv/log_escape.h>

#include <cstdlib>
#include <string_view>

#include "capture_source.h"

namespace zv {

std::shared_ptr<CaptureSource> choose_capture_source(CaptureErrorRef& error) {
    error = nullptr;
    const char* platform = std::getenv("ZV_PLATFORM");
    const std::string_view name = platform == nullptr ? std::string_view{} : platform;
    if (name.empty() || name == "simulated") return make_screencapturekit_source();
    if (name == "x11") return make_x11_source();
    if (name == "wlroots") return make_wlroots_source();
    // The value goes into a status line: control characters are escaped, not written.
    auto unknown = std::make_shared<CaptureError>();
    unknown->domain = kCaptureErrorDomain;
    unknown->code = static_cast<std::int64_t>(CaptureErrorCode::unknown_platform);
    unknown->localizedDescription =
        "unknown platform: " + escape_control(name) + " (expected simulated, x11 or wlroots)";
    unknown->description = unknown->localizedDescription;
    error = std::move(unknown);
    return nullptr;
}

}  // namespace zv
