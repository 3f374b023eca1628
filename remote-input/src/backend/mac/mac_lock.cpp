// The local input lock: a HID-level event tap, serviced by its own thread's run loop, that
// swallows every event without the own-event marker while the lock is engaged, and raises the
// hotkey flag on Ctrl+Shift+Q.
#include "backend/mac/mac_lock.h"

#include <Carbon/Carbon.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "backend/mac/cf_owner.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "backend/mac/mac_grants.h"
#include "service/log.h"
#include "zv/os_error.h"

namespace zv {
namespace mac {
namespace {

constexpr std::int64_t KEYCODE_Q = 12;
constexpr CGEventFlags HOTKEY_FLAGS = kCGEventFlagMaskControl | kCGEventFlagMaskShift;
constexpr const char* CANNOT_HOLD_KEYBOARD =
    "input lock cannot hold the keyboard: secure event input is on";
constexpr const char* NO_INPUT_MONITORING = "input monitoring not granted";

}  // namespace

void spawn_failed(const std::system_error& error) {
    const std::string line =
        "failed to spawn thread: " + os_error_text(error.code().value()) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Other threads are running; skip static destructors.
    std::_Exit(EXIT_FAILURE);
}

CGEventRef tap_callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* user_info) {
    auto& state = *static_cast<LockState*>(user_info);
    // The system turned the tap off because a callback ran late; while the lock is engaged it
    // must go straight back on, or local input would flow again unnoticed. The watch logs it.
    if (type == kCGEventTapDisabledByTimeout && state.locked.load()) {
        if (CFMachPortRef tap = state.tap_port.load()) {
            CGEventTapEnable(tap, true);
            state.tap_reenabled.fetch_add(1);
        }
        return event;
    }
    // The local user asked the system to turn event taps off, which is the user's way out: the
    // tap stays off (the system asks for nothing else), and the lock counts as released until
    // it is engaged again. The watch logs it.
    if (type == kCGEventTapDisabledByUserInput) {
        if (state.locked.exchange(false)) state.disabled_by_user.store(true);
        return event;
    }
    if (event == nullptr) return nullptr;
    const CGEventFlags flags = CGEventGetFlags(event);
    if (CGEventGetIntegerValueField(event, kCGEventSourceUserData) == OWN_EVENT_MARKER) {
        return event;
    }
    if (!state.locked.load()) return event;
    if (type == kCGEventKeyDown &&
        (CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode) & 0xFFFF) == KEYCODE_Q &&
        (flags & HOTKEY_FLAGS) == HOTKEY_FLAGS) {
        state.hotkey->raise();
    }
    // Swallowed, the hotkey and its release included.
    return nullptr;
}

void tap_thread_main(std::shared_ptr<LockState> state) {
    CFOwner<CFMachPortRef> tap(CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap,
                                                kCGEventTapOptionDefault, 0xFFFFFFFF, tap_callback,
                                                state.get()));
    if (!tap) {
        log::error("CGEventTapCreate failed: accessibility permission missing");
        state->tap_started.store(false);
        return;
    }
    CGEventTapEnable(tap.get(), true);
    const CFOwner<CFRunLoopSourceRef> source(CFMachPortCreateRunLoopSource(nullptr, tap.get(), 0));
    if (!source) {
        // No run loop would ever service the tap; an enabled one would only stall input. It was
        // never published, so nobody else holds it.
        log::error("CFMachPortCreateRunLoopSource failed");
        CGEventTapEnable(tap.get(), false);
        state->tap_started.store(false);
        return;
    }
    // Published for good: the backend releases it. A backend that is going may have looked
    // for it before it was published; then this thread invalidates it itself, and the run loop
    // returns at once.
    CFMachPortRef published = tap.release();
    state->tap_port.store(published);
    if (state->closing.load()) CFMachPortInvalidate(published);
    {
        const CFOwner<CFStringRef> mode(
            CFStringCreateWithCString(nullptr, "kCFRunLoopDefaultMode", kCFStringEncodingUTF8));
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), mode.get());
    }
    // Returns once the tap is invalidated, which takes its source off the run loop.
    CFRunLoopRun();
}

}  // namespace mac

MacBackend::~MacBackend() {
    mac::LockState& s = *lock_;
    s.closing.store(true);
    if (CFMachPortRef tap = s.tap_port.load()) CFMachPortInvalidate(tap);
    if (tap_thread_.joinable()) tap_thread_.join();
    // The thread has ended: what it published is final.
    if (CFMachPortRef tap = s.tap_port.load()) CFRelease(tap);
}

void MacBackend::set_lock(bool on) {
    mac::LockState& s = *lock_;
    if (!on) {
        s.locked.store(false);
        if (CFMachPortRef tap = s.tap_port.load()) CGEventTapEnable(tap, false);
        // Each engagement reports Secure Event Input afresh.
        keyboard_blocked_ = false;
        return;
    }
    s.hotkey->clear();
    // The tap sees key events only with the listening grant; without it the system refuses
    // the tap, and nothing could be locked.
    if (const std::optional<std::string> why = lock_unavailable()) {
        log::error("input lock unavailable: " + *why);
        return;
    }
    if (s.tap_port.load() == nullptr && !s.tap_started.exchange(true)) {
        try {
            // A thread that gave up has ended or is about to.
            if (tap_thread_.joinable()) tap_thread_.join();
            tap_thread_ = std::thread(mac::tap_thread_main, lock_);
        } catch (const std::system_error& error) {
            mac::spawn_failed(error);
        }
    }
    // On the first engagement the tap does not exist yet; the tap thread enables it itself.
    if (CFMachPortRef tap = s.tap_port.load()) CGEventTapEnable(tap, true);
    s.locked.store(true);
    watch_keyboard();
}

void MacBackend::watch_keyboard() {
    // While some process has Secure Event Input on, the system hands keystrokes past every tap:
    // the local user's keys get through and the release hotkey is never seen. Nothing the
    // helper may do turns it off, so it says so, once per change.
    const bool blocked = IsSecureEventInputEnabled();
    if (blocked == keyboard_blocked_) return;
    keyboard_blocked_ = blocked;
    log::warn(blocked ? mac::CANNOT_HOLD_KEYBOARD : "input lock holds the keyboard again");
}

void MacBackend::watch_lock() {
    mac::LockState& s = *lock_;
    // The tap cannot log from its callback; one line per cycle however often it happened.
    if (s.disabled_by_user.exchange(false)) log::warn("input lock disabled by the user");
    if (s.tap_reenabled.exchange(0) > 0) log::info("input lock tap re-enabled after time-out");
    if (s.locked.load()) watch_keyboard();
}

std::optional<std::string> MacBackend::lock_unavailable() {
    if (mac::catalina_or_later() && !mac::listen_event_access()) {
        return std::string(mac::NO_INPUT_MONITORING);
    }
    return std::nullopt;
}

std::optional<std::string> MacBackend::lock_warning() {
    if (lock_->locked.load() && IsSecureEventInputEnabled())
        return std::string(mac::CANNOT_HOLD_KEYBOARD);
    return std::nullopt;
}

}  // namespace zv
