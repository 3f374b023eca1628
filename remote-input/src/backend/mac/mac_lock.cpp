// The local input lock: a HID-level event tap, serviced by its own thread's run loop, that
// swallows every event without the own-event marker while LOCKED is set, and raises
// HOTKEY_TRIGGERED on Ctrl+Shift+Q.
#include "backend/mac/mac_lock.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "backend/mac/cf_owner.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "service/hotkey.h"
#include "service/log.h"
#include "zv/os_error.h"

namespace zv {

std::atomic<bool> LOCKED{false};
std::atomic<CFMachPortRef> TAP_PORT{nullptr};
std::atomic<bool> TAP_STARTED{false};

namespace {

constexpr std::int64_t KEYCODE_Q = 12;
constexpr CGEventFlags HOTKEY_FLAGS = kCGEventFlagMaskControl | kCGEventFlagMaskShift;

}  // namespace

void spawn_failed(const std::system_error& error) {
    const std::string line =
        "failed to spawn thread: " + os_error_text(error.code().value()) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Other threads are running; skip static destructors.
    std::_Exit(EXIT_FAILURE);
}

CGEventRef tap_callback(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
    // The system turned the tap off because a callback ran late; while the lock is engaged it
    // must go straight back on, or local input would flow again unnoticed. The watchdog logs it.
    if (type == kCGEventTapDisabledByTimeout && LOCKED.load()) {
        if (CFMachPortRef tap = TAP_PORT.load()) {
            CGEventTapEnable(tap, true);
            TAP_REENABLED.fetch_add(1);
        }
        return event;
    }
    if (event == nullptr) return nullptr;
    const CGEventFlags flags = CGEventGetFlags(event);
    if (CGEventGetIntegerValueField(event, kCGEventSourceUserData) == mac::OWN_EVENT_MARKER) {
        return event;
    }
    if (!LOCKED.load()) return event;
    if (type == kCGEventKeyDown &&
        (CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode) & 0xFFFF) == KEYCODE_Q &&
        (flags & HOTKEY_FLAGS) == HOTKEY_FLAGS) {
        HOTKEY_TRIGGERED.store(true);
    }
    // Swallowed, the hotkey and its release included.
    return nullptr;
}

void tap_thread_main() {
    mac::CFOwner<CFMachPortRef> tap(CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap,
                                                     kCGEventTapOptionDefault, 0xFFFFFFFF,
                                                     tap_callback, nullptr));
    if (!tap) {
        log::error("CGEventTapCreate failed: accessibility permission missing");
        TAP_STARTED.store(false);
        return;
    }
    CGEventTapEnable(tap.get(), true);
    const mac::CFOwner<CFRunLoopSourceRef> source(
        CFMachPortCreateRunLoopSource(nullptr, tap.get(), 0));
    if (!source) {
        // No run loop would ever service the tap; an enabled one would only stall input. It was
        // never published, so nobody else holds it.
        log::error("CFMachPortCreateRunLoopSource failed");
        CGEventTapEnable(tap.get(), false);
        TAP_STARTED.store(false);
        return;
    }
    // Published for good: the tap lives as long as the process.
    TAP_PORT.store(tap.release());
    {
        const mac::CFOwner<CFStringRef> mode(
            CFStringCreateWithCString(nullptr, "kCFRunLoopDefaultMode", kCFStringEncodingUTF8));
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), mode.get());
    }
    // Does not return while the source exists, so the source, too, lives as long as the
    // process.
    CFRunLoopRun();
}

void MacBackend::set_lock(bool on) {
    if (!on) {
        LOCKED.store(false);
        if (CFMachPortRef tap = TAP_PORT.load()) CGEventTapEnable(tap, false);
        return;
    }
    HOTKEY_TRIGGERED.store(false);
    if (TAP_PORT.load() == nullptr && !TAP_STARTED.exchange(true)) {
        try {
            std::thread(tap_thread_main).detach();
        } catch (const std::system_error& error) {
            spawn_failed(error);
        }
    }
    // On the first engagement the tap does not exist yet; the tap thread enables it itself.
    if (CFMachPortRef tap = TAP_PORT.load()) CGEventTapEnable(tap, true);
    LOCKED.store(true);
}

}  // namespace zv
