#include "process/diagnostics.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process/diagnostics_json.h"
#include "protocol/messages.h"

namespace zv {
namespace {

JsonValue::Object info_members(bool permission, const std::vector<DisplayInfo>& displays,
                               std::string_view platform) {
    return JsonValue::Object{
        {"displays", to_json(displays)},
        {"helper_version", HELPER_VERSION},
        {"permission", to_json(PermissionStatus{permission})},
        {"platform", platform},
        {"proto", PROTOCOL_VERSION},
    };
}

}  // namespace

std::string info_document(InputBackend& backend, std::string_view platform) {
    const bool permission = backend.permission_ok();
    const std::vector<DisplayInfo> displays = backend.list_displays();
    return JsonValue(info_members(permission, displays, platform)).pretty();
}

int run_info(InputBackend& backend, std::string_view platform, const Print& print) {
    print(info_document(backend, platform));
    return 0;
}

int run_selftest(InputBackend& backend, std::string_view platform, const Print& print) {
    const bool permission = backend.permission_ok();
    const std::vector<DisplayInfo> displays = backend.list_displays();
    const bool displays_ok = !displays.empty();
    const bool mouse_ok = !backend.selftest_mouse_move().has_value();

    JsonValue::Object document = info_members(permission, displays, platform);
    document.emplace("tests", JsonValue::Object{{"displays", displays_ok},
                                                {"mouse_move", mouse_ok},
                                                {"permission", permission}});
    print(JsonValue(std::move(document)).pretty());
    return permission && displays_ok && mouse_ok ? 0 : 1;
}

int run_selftest_lock(InputBackend& backend, HotkeyFlag& hotkey, const Print& print,
                      LockTestTime time) {
    if (!time.now) time.now = [] { return SteadyClock::now(); };
    if (!time.sleep) time.sleep = [](Duration d) { std::this_thread::sleep_for(d); };

    if (!backend.permission_ok()) {
        print("FAIL: permission not granted (macOS 需在系统设置开启辅助功能)\n");
        return 1;
    }
    if (const std::optional<std::string> why = backend.lock_unavailable()) {
        print("FAIL: " + *why + "\n");
        return 1;
    }
    hotkey.clear();
    backend.set_lock(true);
    print("LOCK ENGAGED: press Ctrl+Shift+Q within 15s to release\n");
    // The user is waiting to press the hotkey: say at once when it cannot be seen.
    if (const std::optional<std::string> warning = backend.lock_warning()) {
        print("WARN: " + *warning + "\n");
    }
    const Instant deadline = time.now() + LOCK_TEST_LIMIT;
    for (;;) {
        if (time.now() >= deadline) {
            backend.set_lock(false);
            backend.reset_input_state();
            print("FAIL: hotkey not detected within timeout\n");
            return 1;
        }
        if (hotkey.raised()) {
            backend.set_lock(false);
            backend.reset_input_state();
            print("PASS: hotkey released lock\n");
            return 0;
        }
        time.sleep(LOCK_TEST_POLL);
    }
}

}  // namespace zv
