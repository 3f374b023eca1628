// The one place the library picks its capture source.
#include <cstdlib>
#include <string_view>

#include "capture_source.h"

namespace zv {

std::shared_ptr<CaptureSource> choose_capture_source(CaptureErrorRef& error) {
    error = nullptr;
    const char* platform = std::getenv("ZV_PLATFORM");
    const std::string_view name = platform == nullptr ? std::string_view{} : platform;
    if (name.empty() || name == "simulated") return make_screencapturekit_source();
    // Other platforms are added here; until then every other name is the simulated one.
    return make_screencapturekit_source();
}

}  // namespace zv
