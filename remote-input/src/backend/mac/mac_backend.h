// The macOS backend: input injection through CoreGraphics events, the local input lock (a
// HID-level event tap with the Ctrl+Shift+Q release hotkey), display enumeration, the
// grants it needs (posting, listening) and the pointer self-test.
#pragma once

#include <memory>
#include <thread>

#include "backend/mac/mac_lock.h"
#include "backend/mac/mac_pointer.h"
#include "service/backend.h"
#include "service/clock.h"
#include "service/hotkey.h"
#include "service/input_state.h"

namespace zv {

// One per process in server mode, owned by App's backend holder and called only under its
// mutex; diagnostics own a local one. Every event it posts carries the own-event marker and is
// posted and released on the calling thread. The lock state (mac_lock.h) is shared with the
// tap thread, which the destructor ends and joins. Besides InputState it keeps what applications
// read from pointer events (held buttons for the dragged types, the click count), which only its
// operations touch.
class MacBackend final : public InputBackend {
public:
    // The clock feeds the held-button instants and the click count; tests pass their own. The
    // input lock raises `hotkey` on the release hotkey.
    explicit MacBackend(InputState::Clock clock = {},
                        std::shared_ptr<HotkeyFlag> hotkey = std::make_shared<HotkeyFlag>());
    // Invalidates the tap, which ends its run loop, and joins the tap thread.
    ~MacBackend() override;
    MacBackend(const MacBackend&) = delete;
    MacBackend& operator=(const MacBackend&) = delete;

    bool permission_ok() override;
    std::vector<DisplayInfo> list_displays() override;
    void set_lock(bool on) override;
    InjectStatus inject_mouse_move(const DisplayInfo& display, double x, double y,
                                   ModMask mods) override;
    InjectStatus inject_mouse_button(const DisplayInfo& display, MouseButton button, bool down,
                                     double x, double y, ModMask mods) override;
    InjectStatus inject_wheel(const DisplayInfo& display, WheelDirection direction,
                              std::int32_t notches, double x, double y, ModMask mods) override;
    InjectStatus inject_key(Key key, bool down, ModMask mods) override;
    // Text goes as key-down/key-up pairs of at most 20 UTF-16 code units each, the most one
    // keyboard event carries, cut only between grapheme clusters (mac_events.h). Both requests go
    // in slices of at most MAX_SLICE_EVENTS events (mac_slices.cpp). The held keys are kept in step
    // slice by slice, so a request stopped halfway leaves nothing held that reset_input_state would
    // not release.
    std::unique_ptr<Injection> start_text(const std::string& text) override;
    std::unique_ptr<Injection> start_sync_state(const std::vector<Key>& pressed,
                                                ModMask mods) override;
    void reset_input_state() override;
    void note_activity() override;
    std::size_t release_stuck_buttons(Duration older_than) override;
    std::optional<std::string> selftest_mouse_move() override;
    // Logs what the tap could not (a re-enable after a time-out, a user who turned it off) and,
    // while locked, whether Secure Event Input keeps the keyboard from the lock.
    void watch_lock() override;
    std::optional<std::string> lock_warning() override;
    // "input monitoring not granted" while the system refuses the listening grant (10.15 and
    // later), which the lock's tap needs to see key events.
    std::optional<std::string> lock_unavailable() override;

    const InputState& state() const { return state_; }
    const mac::LockState& lock_state() const { return *lock_; }

private:
    class TextSlices;
    class SyncSlices;

    // Posts the tracker's transitions to `mods`; every event carries the flags of `mods`.
    void sync_modifiers_to(ModMask mods);
    // One flags-changed event for modifier 0..3 with the flags of `mods`.
    void post_modifier_event(std::uint8_t modifier, bool down, ModMask mods);
    // A key event of `key` (whose code is `code`); Caps Lock's press toggles it through the HID
    // system (IOKit) and posts nothing, and its release does nothing.
    void post_key_of(Key key, CGKeyCode code, bool down, CGEventFlags flags);
    // A release at the current pointer position with flags 0.
    void post_button_release(MouseButton button);
    // A move to `at`, of the dragged type while a button is held.
    void post_move(CGPoint at, ModMask mods);
    Instant now() const;
    // Logs a change of whether Secure Event Input keeps the keyboard from the engaged lock.
    void watch_keyboard();

    InputState::Clock clock_;
    InputState state_;
    mac::PointerTracker pointer_;
    std::shared_ptr<mac::LockState> lock_;
    std::thread tap_thread_;
    bool keyboard_blocked_ = false;  // as last reported while locked
};

}  // namespace zv
