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

void App::end_input(bool stop, Instant at) {
    if (stop) input_stopped_.store(true);
    Instant::rep expected = 0;
    // A clock reading of 0 would read as "not ended": take the next tick.
    const Instant::rep when = at.time_since_epoch().count();
    (void)input_end_.compare_exchange_strong(expected, when != 0 ? when : 1);
}

bool App::input_cut(Instant now) const {
    if (input_stopped_.load()) return true;
    const Instant::rep when = input_end_.load();
    return when != 0 && now - Instant(Instant::duration(when)) >= INPUT_END_GRACE;
}

std::shared_ptr<App> make_app(OutboundSender sender, std::unique_ptr<InputBackend> backend,
                              std::vector<DisplayInfo> initial_displays,
                              std::shared_ptr<HotkeyFlag> hotkey, std::string_view platform) {
    return std::make_shared<App>(std::move(sender), std::move(backend), std::move(initial_displays),
                                 std::move(hotkey), platform);
}

}  // namespace zv
