// Typing Unicode text exactly through key presses. Characters on a key of the mapping are typed
// with that key (and Shift for its second level, and the group that has it). Every other
// character is put on a slot: a spare keycode (no keysym, or a mapped key nothing needs) has
// four groups of four levels (two where the keymap has no Level3 modifier), so one mapping
// carries 16 characters per spare keycode, and a press says its group and modifiers itself.
//
// A client decodes a press with the mapping it holds when it reads the press, not the one in
// force when the press was sent, and every mapping change reaches every client. So the slots
// are loaded in rounds: each round is the longest stretch of text whose characters fit the
// slots, and the mapping changes only between rounds, once the server has handled our presses
// (a round trip) and the slowest reader we allow for has had time to decode them all.
//
// The rules live here, over a small keyboard interface, so they are tested without a server;
// text_keyboard.h is the interface's X implementation.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/x11/backend.h"
#include "keymap.h"
#include "service/clock.h"

namespace zv::x11 {

// How fast the slowest client we type for decodes presses: it reads a press `per_press` after
// it read the one before (or after the server handled it, if later), and the mapping may change
// `base` after the last press was decoded so. Measured here, the slowest readers take 10 ms a
// press; `base` covers the client's own wake-up and a mapping fetch in flight.
// `after_remap`: presses wait this long after a mapping change, and the first press after it
// or after a pause twice as long goes alone, the next following it by as much (zero: none).
struct TextPace {
    std::chrono::milliseconds base{};
    std::chrono::milliseconds per_press{};
    std::chrono::milliseconds after_remap{};
};
inline constexpr TextPace TEXT_PACE{X11_TEXT_SETTLE, std::chrono::milliseconds(12)};
// An input method in between (IBus, fcitx5; through XIM or a toolkit's module) hands each press
// back to the application after a round trip of its own, and the application decodes it only
// then. Measured at a load average of 70 on 15 cores: GTK 3 through XIM and Qt 5 through either
// module still had presses of a round of 152 to decode 20 ms a press after the round (the next
// round's mapping typed in them), and GTK 3 through XIM swapped the first press after a mapping
// change, or after a pause, with the one behind it (naïve as navïe, café as acfé); a GTK program
// through XIM lost characters at a 300 ms base.
inline constexpr TextPace XIM_TEXT_PACE{
    std::chrono::milliseconds(600), std::chrono::milliseconds(60), std::chrono::milliseconds(600)};
// A forced give-back (the session or the helper ends) waits at most this long for readers.
inline constexpr std::chrono::milliseconds MAX_RESTORE_WAIT{1000};

// The locks of the keyboard state a keymap change must leave as they were.
struct KeyboardLocks {
    std::uint8_t group = 0;
    bool caps = false;
};

// What the typing rules drive: one keyboard on one server. Requests are queued in order; only
// round_trip and locks wait for the server.
class TextKeyboard {
public:
    virtual ~TextKeyboard() = default;
    // Gives a spare keycode the row of slot keysyms, in `shape`'s levels.
    virtual void remap(KeyCode code, const SlotRow& row, const SlotShape& shape) = 0;
    // Gives it back its own mapping (empty: no keysym).
    virtual void restore(KeyCode code, const std::vector<KeySym>& original) = 0;
    virtual void press(KeyCode code) = 0;
    virtual void release(KeyCode code) = 0;
    virtual void lock_group(std::uint8_t group) = 0;
    virtual void lock_caps(bool on) = 0;
    // The locked group and Caps Lock as the server has them now.
    virtual KeyboardLocks locks() = 0;
    // Returns once the server has handled every request so far.
    virtual void round_trip() = 0;
    virtual void flush() = 0;
    virtual Instant now() = 0;
    virtual void wait_until(Instant when) = 0;
};

// A character's place on the slots.
struct Slot {
    KeyCode code = 0;
    std::uint8_t group = 0;
    std::uint8_t level = 0;  // 0 plain, 1 Shift, 2 Level3, 3 Level3 and Shift
    bool shift() const { return (level & 1) != 0; }
    bool level3() const { return (level & 2) != 0; }
};

// The spare keycodes, what their slots type, and a model of the slowest reader's progress. One
// per connection; used only on the thread that holds the backend.
class SlotTable {
public:
    explicit SlotTable(TextPace pace = TEXT_PACE) : pace_(pace) {}
    void set_pace(TextPace pace) { pace_ = pace; }

    // Forgets everything: a new connection or a new server. `levels` per group: the keymap's
    // SlotShape.
    void reset(const std::vector<Lendable>& lendable, int levels = 2);
    // After a foreign mapping change, with the lendable keycodes of the new mapping read with
    // this table's borrowed keycodes: keeps the keys still lendable, drops the rest, adopts new
    // ones. Levels the new shape lacks are no longer typed from.
    void rebase(const std::vector<Lendable>& lendable, int levels = 2);

    std::size_t capacity() const {
        return keys_.size() * SLOT_GROUPS * static_cast<std::size_t>(levels_);
    }
    const Slot* find(KeySym sym) const;
    // Puts every keysym of `round` (distinct, at most capacity()) on a slot, keeping those
    // already on one and evicting only keysyms the round does not need; free slots are taken in
    // the group `active` first. Returns the keycodes whose rows changed; remapping them is the
    // caller's, after mapping_may_change().
    std::vector<KeyCode> load(const std::vector<KeySym>& round, std::uint8_t active);
    const SlotRow& row(KeyCode code) const;

    // `count` presses were written (not yet known to be handled); `slot`: of a slot's key.
    void pressed(std::size_t count, bool slot = false) {
        unsynced_ += count;
        trailing_ = slot ? 0 : trailing_ + count;
    }
    bool synced() const { return unsynced_ == 0; }
    // A round trip answered at `at`: every press so far is handled.
    void round_trip_at(Instant at);
    // When the mapping may change: the slowest reader has decoded every handled press of a
    // slot's key. It reads the presses in order, so it has read all before; the presses of
    // mapped keys after the last slot press decode the same whatever the slots' mapping. Only
    // meaningful once synced().
    Instant mapping_may_change() const { return slots_done_ + pace_.base; }
    // The mapping changed at `at`: when presses may follow it.
    void remapped_at(Instant at) {
        presses_may_follow_ = at + pace_.after_remap;
        paused_ = true;
    }
    // A press was sent at `at`; true when it goes alone (the slice ends after it).
    bool tapped_at(Instant at) {
        if (!holds_after_remap()) return false;
        // The hold after a press that went alone is no pause of its own.
        const bool alone = paused_ || at - last_tap_ > 2 * pace_.after_remap;
        paused_ = false;
        last_tap_ = at;
        if (alone) presses_may_follow_ = at + pace_.after_remap;
        return alone;
    }
    Instant presses_may_follow() const { return presses_may_follow_; }
    bool holds_after_remap() const { return pace_.after_remap.count() > 0; }

    bool lending() const { return !by_sym_.empty(); }
    // Gives every lent keycode back its mapping. The caller has waited for mapping_may_change().
    void restore(TextKeyboard& keyboard);

    // Keycodes this table has given slot rows: a foreign mapping read counts them as lendable
    // while they still carry exactly their row.
    std::vector<std::pair<KeyCode, SlotRow>> borrowed() const;
    bool is_slot(KeyCode code) const;

private:
    struct Key {
        KeyCode code = 0;
        std::vector<KeySym> original;  // the mapping to give back; empty: no keysym
        SlotRow row{};                 // what it types now (all NoSymbol: its own mapping)
        bool lent = false;
    };
    void index();

    TextPace pace_;
    int levels_ = 2;
    std::vector<Key> keys_;
    std::unordered_map<KeySym, Slot> by_sym_;
    std::size_t unsynced_ = 0;
    std::size_t trailing_ = 0;  // of the unsynced presses, those after the last slot press
    Instant reader_done_{};     // when the reader has read every handled press
    Instant slots_done_{};      // ... every handled press of a slot's key
    Instant presses_may_follow_{};
    Instant last_tap_{};
    bool paused_ = false;
};

// How one slice of typing may run, and the longest it waits for the mapping to be free to
// change: the backend is let go between slices, so these bound how late a release hotkey, a
// heartbeat time-out or a stop takes effect.
inline constexpr std::chrono::milliseconds MAX_SLICE_TIME{20};
inline constexpr std::chrono::milliseconds MAX_SLICE_WAIT{10};

// What typing has changed on the server, until the text ends or the session does.
struct TypingState {
    bool shift_down = false;
    bool level3_down = false;
    bool caps_off = false;  // Caps Lock was locked and typing unlocked it
    // The locked group (layout) as typing found it, and the one typing has locked since.
    bool group_changed = false;
    std::uint8_t original_group = 0;
    std::uint8_t group = 0;
};

// Types a text a slice at a time. CR LF, CR and LF type Return, tab types Tab, other control
// characters are skipped. Caps Lock and the modifiers the helper holds are the caller's: it lets
// go of them around the whole text.
class TextTyper {
public:
    explicit TextTyper(std::u32string text) : text_(std::move(text)) {}

    // Types on until the text ends or the slice is full (about MAX_SLICE_EVENTS events or
    // MAX_SLICE_TIME). A character not on the mapping nor on a slot starts a round: the slice
    // ends before it, and the next slice loads the round once the mapping may change (waiting
    // at most MAX_SLICE_WAIT, possibly typing nothing). Shift is released before every mapping
    // change and at the end of the text. Flushes. False once the whole text is typed.
    bool type_slice(TextKeyboard& keyboard, const Keymap& keymap, SlotTable& slots,
                    TypingState& typing);
    // Characters that could not be typed exactly: no key has them and no keycode can be lent.
    std::size_t missed() const { return missed_; }

private:
    // The distinct keysyms of the round that starts at next_: the longest stretch whose
    // characters off the mapping fit the slots.
    std::vector<KeySym> plan_round(const Keymap& keymap, const SlotTable& slots,
                                   std::uint8_t group) const;

    std::u32string text_;
    std::size_t next_ = 0;
    std::size_t missed_ = 0;
};

// Presses or releases Shift for typing; no-op when the mapping has no Shift.
void set_typing_shift(TextKeyboard& keyboard, const Keymap& keymap, bool& shift_down, bool down);
// Presses or releases the slots' Level3 key; no-op when the slots have two levels.
void set_typing_level3(TextKeyboard& keyboard, const Keymap& keymap, bool& level3_down, bool down);
// Locks `group` for typing, remembering the group to give back.
void set_typing_group(TextKeyboard& keyboard, TypingState& typing, std::uint8_t group);
// Puts back the keys and the group typing changed: Shift and Level3 released and the group
// locked as it was. Caps Lock is the caller's (typing.caps_off says whether to lock it again).
void end_typing(TextKeyboard& keyboard, const Keymap& keymap, TypingState& typing);

// A client that keeps a keyboard state of its own (Qt does) starts it again empty when it reads
// a keymap change, and follows the server again only from the next state change on: a held
// Shift, Caps Lock and the locked group are lost to it. So every keymap change of ours is made
// with the state neutral (no key of ours down, Caps Lock off, group 1) and the state is put
// back after it, each step telling such a client the whole state again.

// Gives the slots back once the slowest reader is done with them; waits for the server only
// when there are unsynced presses. `force` waits up to MAX_RESTORE_WAIT instead of not at all.
// `held`: the modifier keys the helper holds, let go and pressed again around the change, as
// Caps Lock and the group are unlocked and locked again.
void restore_slots(TextKeyboard& keyboard, SlotTable& slots, bool force,
                   const std::vector<KeyCode>& held = {});

// UTF-8 to code points; the text is valid UTF-8 (the decoder checked it), anything else is
// skipped a byte at a time.
std::u32string code_points(std::string_view utf8);

}  // namespace zv::x11
