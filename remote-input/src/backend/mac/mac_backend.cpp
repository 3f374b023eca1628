// Construction, the permission query and the pointer self-test.
#include "backend/mac/mac_backend.h"

#include <ApplicationServices/ApplicationServices.h>

#include <memory>

#include "backend/mac/cf_owner.h"
#include "backend/mac/mac_grants.h"
#include "service/backends.h"

namespace zv {

MacBackend::MacBackend(InputState::Clock clock, std::shared_ptr<HotkeyFlag> hotkey)
    : clock_(clock),
      state_(std::move(clock)),
      lock_(std::make_shared<mac::LockState>(std::move(hotkey))) {}

Instant MacBackend::now() const {
    return clock_ ? clock_() : SteadyClock::now();
}

bool MacBackend::permission_ok() {
    // What every injection needs: hello_ok's and --info's accessibility member report it.
    return mac::post_event_access();
}

void MacBackend::note_activity() {
    state_.touch_buttons();
}

std::optional<std::string> MacBackend::selftest_mouse_move() {
    CGPoint at{0, 0};
    {
        const mac::CFOwner<CGEventRef> probe(CGEventCreate(nullptr));
        if (!probe) return std::string("CGEventCreate failed");
        at = CGEventGetLocation(probe.get());
    }
    // The second warp always runs, so the pointer ends where it started whenever it can.
    const CGError e1 = CGWarpMouseCursorPosition({at.x + 1.0, at.y});
    const CGError e2 = CGWarpMouseCursorPosition(at);
    if (e1 != kCGErrorSuccess || e2 != kCGErrorSuccess) {
        return "CGWarpMouseCursorPosition failed: " + std::to_string(e1) + "/" + std::to_string(e2);
    }
    return std::nullopt;
}

std::unique_ptr<InputBackend> make_mac_backend(std::shared_ptr<HotkeyFlag> hotkey) {
    return std::make_unique<MacBackend>(InputState::Clock{}, std::move(hotkey));
}

}  // namespace zv
