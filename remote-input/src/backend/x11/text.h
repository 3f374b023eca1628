// Typing Unicode text exactly through key presses. Characters on a key of the mapping are typed
// with that key (and Shift for its second level). Every other character borrows one of the
// keycodes without a keysym: those spare keycodes are a least-recently-used cache of
// characters, and a keycode is given a new character only once its last press has settled.
// Every remap sends MappingNotify to every client, and a client that has not yet decoded an
// earlier press of that keycode decodes it with the new mapping, so remapping sooner loses
// characters. Borrowed keycodes are given back once typing has been idle for the settle time.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/backend.h"
#include "service/hotkey.h"
#include "service/input_state.h"
#include "keymap.h"

namespace zv::x11 {

// 50 ms was exact in every measured run of applications reading their own events.
inline constexpr std::chrono::milliseconds TEXT_SETTLE{50};
// An XIM input method in between (IBus, fcitx) hands each key back to the application after
// a round trip of its own, and the application decodes it only then, with the mapping of that
// moment: on a loaded machine that took longer than 50 ms, and a GTK program reading through
// XIM lost characters at 300 ms too. With an input method registered, a borrowed keycode waits
// this long before it is given another character.
inline constexpr std::chrono::milliseconds XIM_TEXT_SETTLE{600};

// Whether an XIM input method serves this display (listed on the root and its selection
// owned). One round trip or two.
bool input_method_present(Display* display);

// The spare keycodes and the characters they currently type. One per connection; used only on
// the thread that holds the backend (under its mutex in server mode).
class SpareKeys {
public:
    explicit SpareKeys(std::chrono::milliseconds settle = TEXT_SETTLE) : settle_(settle) {}

    void set_settle(std::chrono::milliseconds settle) { settle_ = settle; }

    // Forgets everything: a new connection or a new server.
    void reset(const std::vector<Lendable>& lendable);
    // After a foreign mapping change, with the lendable keycodes of the new mapping read with
    // this cache's borrowed keycodes: keeps the slots still lendable, drops the rest, adopts
    // new ones.
    void rebase(const std::vector<Lendable>& lendable);

    // The keycode typing `sym`, remapping the least recently used slot when needed (waiting out
    // its settle time first). Zero when there are no spare keycodes.
    KeyCode claim(Display* display, KeySym sym);
    // When `claim(sym)` can return without waiting (now or earlier when it need not wait).
    Instant ready_at(Display* display, KeySym sym);
    // `code` was pressed and the press has been flushed to the server.
    void pressed(KeyCode code, Instant at);
    // Waits for the server to handle every press so far and counts their settle time from then.
    void settle_from_server(Display* display);
    // Gives every borrowed keycode back its own mapping once the last press is `settle` old.
    void restore_if_idle(Display* display, Instant now);
    // Gives them back now, after waiting out the settle time of the last press.
    void restore(Display* display);

    // The mapping this cache has made: (keycode, keysym) for every borrowed keycode.
    std::vector<std::pair<KeyCode, KeySym>> borrowed() const;
    // A MappingNotify for this keycode alone may be the cache's own remap.
    bool is_slot(KeyCode code) const;

private:
    std::chrono::milliseconds settle_;
    struct Slot {
        KeyCode code = 0;
        KeySym sym = NoSymbol;
        std::vector<KeySym> original;  // the mapping to give back; empty: no keysym
        Instant used{};
        bool unsynced = false;  // pressed since the last round trip
    };
    void remap(Display* display, Slot& slot, KeySym sym);
    // The slot typing `sym` (`known`), else the least recently used one, its presses settled
    // from the server. There is at least one slot.
    std::size_t slot_for(Display* display, KeySym sym, bool& known);

    std::vector<Slot> slots_;
    std::unordered_map<KeySym, std::size_t> by_sym_;
    Instant last_press_{};
    bool unsynced_ = false;
};

// How long one slice of typing may run, and the longest it waits for a keycode to settle: the
// backend is let go between slices, so these bound how late a release hotkey or a heartbeat
// time-out takes effect.
inline constexpr std::chrono::milliseconds MAX_SLICE_TIME{20};
inline constexpr std::chrono::milliseconds MAX_SLICE_WAIT{10};

// What typing has changed on the server, until the text ends or the session does.
struct TypingState {
    bool shift_down = false;
    bool caps_off = false;  // Caps Lock was locked and typing unlocked it
    // The locked group (layout) as typing found it, and the one typing has locked since; a
    // character is typed in the group whose levels have it.
    bool group_changed = false;
    std::uint8_t original_group = 0;
    std::uint8_t group = 0;
};

// Types a text a slice at a time with the characters' keys (and Shift for their Shift level),
// locking the group of the key that has the character. CR LF, CR and LF type Return, tab types
// Tab, other control characters are skipped. Caps Lock and the modifiers the helper holds are
// the caller's: it lets go of them around the whole text.
class TextTyper {
public:
    explicit TextTyper(std::u32string text) : text_(std::move(text)) {}

    // Types on until the text ends or the slice is full (about MAX_SLICE_EVENTS events or
    // MAX_SLICE_TIME). A character whose keycode has yet to settle ends the slice before the
    // wait; a slice that begins with such a character waits at most MAX_SLICE_WAIT and may type
    // nothing. `typing` says what typing holds, before and after; at the end of the text Shift
    // is released. Flushes. False once the whole text is typed.
    bool type_slice(Display* display, const Keymap& keymap, SpareKeys& spares, TypingState& typing);
    // Characters that could not be typed: no key has them and no keycode could be lent.
    std::size_t missed() const { return missed_; }

private:
    std::u32string text_;
    std::size_t next_ = 0;
    std::size_t missed_ = 0;
};

// Presses or releases Shift for typing; no-op when the mapping has no Shift.
void set_typing_shift(Display* display, const Keymap& keymap, bool& shift_down, bool down);
// Locks `group` for typing, remembering the group to give back.
void set_typing_group(Display* display, TypingState& typing, std::uint8_t group);
// Puts back what typing changed: Shift released, Caps Lock and the group locked as they were.
void end_typing(Display* display, const Keymap& keymap, TypingState& typing);

// UTF-8 to code points; the text is valid UTF-8 (the decoder checked it), anything else is
// skipped a byte at a time.
std::u32string code_points(std::string_view utf8);

}  // namespace zv::x11
