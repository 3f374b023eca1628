#include "service/app.h"

#include <utility>

namespace zv {

App::App(OutboundSender sender, std::unique_ptr<InputBackend> backend_object,
         std::vector<DisplayInfo> initial_displays)
    : outbound(std::move(sender)), displays(std::move(initial_displays)) {
    backend.backend = std::move(backend_object);
}

std::shared_ptr<App> make_app(OutboundSender sender, std::unique_ptr<InputBackend> backend,
                              std::vector<DisplayInfo> initial_displays) {
    return std::make_shared<App>(std::move(sender), std::move(backend),
                                 std::move(initial_displays));
}

}  // namespace zv
