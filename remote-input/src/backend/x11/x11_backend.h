// The X11 backend's object: state and the helpers its operations share. Only the backend's own
// files and its tests include this; everyone else uses make_x11_backend.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "backend/x11/backend.h"
#include "connection.h"
#include "input_method.h"
#include "keymap.h"
#include "lock.h"
#include "text.h"
#include "text_keyboard.h"

namespace zv::x11 {

// In server mode owned by App's backend holder and called only under its mutex. Holds one
// injection connection (opened on first use, replaced when it breaks); the lock has its own
// connection and thread (lock.h).
class X11Backend final : public InputBackend {
public:
    X11Backend(std::string display_name, InputState::Clock clock,
               std::chrono::milliseconds text_settle = X11_TEXT_SETTLE,
               std::shared_ptr<HotkeyFlag> hotkey = std::make_shared<HotkeyFlag>());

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
    // Text is exact: every character, in or outside the keymap and the Basic Multilingual
    // Plane. In slices of at most MAX_SLICE_EVENTS events; the tracker is right after every
    // slice, and a text stopped halfway leaves held only what reset_input_state lets go of.
    std::unique_ptr<Injection> start_text(const std::string& text) override;
    std::unique_ptr<Injection> start_sync_state(const std::vector<Key>& pressed,
                                                ModMask mods) override;
    void reset_input_state() override;
    void note_activity() override;
    std::size_t release_stuck_buttons(Duration older_than) override;
    std::optional<std::string> selftest_mouse_move() override;
    // Batched, a pointer or key request writes nothing and the server's input is looked at
    // once per batch: a burst costs the server one wake-up.
    void batch_writes(bool on) override;
    void flush_writes() override;
    bool take_reconnected() override;

    const InputState& state() const { return state_; }

private:
    class TextSlices;
    class SyncSlices;

    // Bounds one call from outside: no wait on the server during it outlasts CONNECT_DEADLINE
    // from its start. A server that keeps the call waiting (it stalls, or another client holds
    // a server grab) loses the connection at the deadline and the call answers as a missing
    // permission does; the server is then not tried again for SILENT_RETRY.
    class Call {
    public:
        explicit Call(X11Backend& backend);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        X11Backend& backend_;
    };

    // The connection, opened or reopened when needed; null when the server cannot be used. A
    // connection found broken is dropped together with everything the helper held on that
    // server. `keyboard`: what has come from the server is handled first (a keymap change
    // matters to keys and text; pointer requests read nothing).
    Display* ready(bool keyboard = true);
    // After a request: false (and the connection dropped) when the server went away meanwhile.
    // `xcb_only`: the request wrote nothing through Xlib (a pointer or key event), so one xcb
    // write without Xlib's read after it is enough.
    // Batched, an xcb-only request leaves its events buffered for flush_writes().
    bool flushed(Display* display, bool xcb_only = false);
    void drop_connection();
    // What the server sent: read when the socket has something, or (`look_in_queue`) always,
    // for what a flush took in meanwhile.
    void handle_events(Display* display, bool look_in_queue = false);

    void sync_modifiers_to(Display* display, ModMask mods);
    // Puts back what a text changed (Shift, the group, Caps Lock); its slots stay lent.
    void end_text(Display* display);
    // Releases every key and button the XTEST devices hold that this backend does not: a
    // helper killed mid-session leaves them down, and a held Ctrl would turn the local user's
    // keys into shortcuts.
    void release_xtest_devices(Display* display);
    // Presses or releases the key at `key`'s position; a release lets go of the keycode the
    // press used, whatever the mapping says now.
    void press_vocabulary_key(Display* display, Key key, bool down);
    void press_modifier(Display* display, std::uint8_t modifier, bool down);
    // A key the helper holds does not auto-repeat, as a posted key on a Mac does not: its
    // keycode's repeat is off while it is held and restored when it is released.
    void press_key(Display* display, KeyCode code, bool down);
    // The keycodes whose repeat this helper has turned off are kept on the server (a property
    // of the root window), so that a helper started after this one died can turn them on
    // again: repeat is a setting of the server's, and outlives the helper.
    void record_suppressed_repeats(Display* display);
    void restore_repeats_left_off(Display* display);
    // The displays as the server has them now (RandR monitors in points).
    std::vector<DisplayInfo> read_displays(Display* display);
    // `target` as the server now has it: the display of the same id on a server connected to
    // since the host's list was made, else `target` itself.
    DisplayInfo current(const DisplayInfo& target) const;
    void release_button(Display* display, MouseButton button);
    // Mirrors InputState's buttons, which can only be drained, for the lock's releases.
    void note_button(MouseButton button, bool down);
    bool holds_button(MouseButton button) const;

    std::string display_name_;
    std::shared_ptr<HotkeyFlag> hotkey_;
    InputLock lock_;
    // Until then no connection is tried: the display let the last attempt time out.
    Instant retry_after_{};
    // The deadline of the call from outside in progress (Call), when there is one.
    int calls_ = 0;
    Instant call_end_{};
    static constexpr std::chrono::seconds SILENT_RETRY{1};
    InputState state_;
    std::unique_ptr<Connection> connection_;
    Keymap keymap_;
    bool keymap_stale_ = false;
    // The pace given; slower while an input method serves the display.
    TextPace text_pace_;
    SlotTable slots_;
    std::unique_ptr<XTextKeyboard> text_keyboard_;  // on the connection; null without one
    // Per-key auto-repeat as the server had it when the connection opened.
    std::array<char, 32> auto_repeats_{};
    std::uint8_t xkb_opcode_ = 0;  // the XKB extension's major opcode on the connection
    unsigned long repeat_atom_ = 0;  // Atom of the property record_suppressed_repeats keeps
    // A connection was opened since the display list was last asked for: the host's list may
    // be stale, and `displays_` is the server's.
    bool reconnected_ = false;
    std::vector<DisplayInfo> displays_;
    std::array<bool, 256> repeat_suppressed_{};
    unsigned buttons_down_ = 0;  // bit per MouseButton
    // Counts dropped connections: a request begun on one connection ends with the connection.
    std::uint64_t generation_ = 0;
    // The keycode each held key of the vocabulary was pressed with (zero: not held).
    std::array<KeyCode, KEY_COUNT> held_codes_{};
    // What a text being typed has changed on the server, until it ends or the session does.
    TypingState typing_;
    bool typing_text_ = false;  // a text is between its slices: its slots stay lent
    // The input method's composing engine, switched off for texts; put back once the last
    // text's presses are handled (the same wait as the slots'), or at once when forced.
    InputMethodSwitch input_method_;
    Instant input_method_due_{};
    void restore_input_method(bool force);
    bool batch_writes_ = false;
    bool unflushed_ = false;          // a batched request left events in xcb's buffer
    bool looked_this_batch_ = false;  // the server's input was handled since the last flush
};

// Pixel of a fraction of a display: clamped to 0..1 (NaN kept), bounds times scale, rounded
// half away from zero, kept on the display (the far edge is its last pixel), saturated to 32
// bits (NaN 0), then to the protocol's 16-bit range.
struct Pixel {
    int x = 0;
    int y = 0;
};
Pixel pixel_of(const DisplayInfo& display, double x, double y);

// Xft.dpi / 96 from a RESOURCE_MANAGER text; 1.0 when absent or not a positive number.
double scale_from_resources(std::string_view resources);

// X button numbers: left 1, middle 2, right 3, x1 8, x2 9.
unsigned button_number(MouseButton button);

// The buttons (4 up, 5 down, 6 left, 7 right) and press count of a wheel request; negative
// notches turn the direction round. The count is capped at MAX_WHEEL_CLICKS.
inline constexpr std::int64_t MAX_WHEEL_CLICKS = 1000;
struct WheelClicks {
    unsigned button = 0;
    std::int64_t count = 0;
};
WheelClicks wheel_clicks(WheelDirection direction, std::int32_t notches);

}  // namespace zv::x11
