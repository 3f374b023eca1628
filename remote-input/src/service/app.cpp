#include "service/app.h"

#include <utility>

#include "service/display_fingerprint.h"

namespace zv {

App::App(OutboundSender sender, std::unique_ptr<InputBackend> backend_object,
         std::vector<DisplayInfo> initial_displays, std::shared_ptr<HotkeyFlag> hotkey_flag,
         std::string_view platform_name)
    : backend(std::move(backend_object)),
      outbound(std::move(sender)),
      displays(std::move(initial_displays)),
      hotkey(std::move(hotkey_flag)),
      platform(platform_name) {}

bool App::store_layout(const std::vector<DisplayInfo>& fresh) {
    std::string print = zv::fingerprint(fresh);
    bool changed = false;
    {
        std::lock_guard guard(fingerprint_lock);
        changed = fingerprint != print;
        if (changed) fingerprint = std::move(print);
    }
    std::lock_guard guard(displays_lock);
    displays = fresh;
    return changed;
}

std::shared_ptr<App> make_app(OutboundSender sender, std::unique_ptr<InputBackend> backend,
                              std::vector<DisplayInfo> initial_displays,
                              std::shared_ptr<HotkeyFlag> hotkey, std::string_view platform) {
    return std::make_shared<App>(std::move(sender), std::move(backend), std::move(initial_displays),
                                 std::move(hotkey), platform);
}

}  // namespace zv
