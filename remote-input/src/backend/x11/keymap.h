// The server's keyboard mapping as the backend needs it: the keycode of each key of the
// vocabulary, the key, shift level and group that type a character, and the keycodes text may
// lend a character. Taken when a connection opens and again after a mapping change made by
// someone else.
//
// Keys of the vocabulary are positional, as on the Mac: "z" is the key at the Z position of a US
// keyboard, whatever the layout types there, so shortcuts land on the same physical key on
// every layout and group. The position is found by the key's XKB name (AB01 for Z), or its
// evdev keycode where the server names no keys.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "protocol/keys.h"

namespace zv::x11 {

// The keysym each key of the vocabulary types on a US layout; meta is the left Super key.
KeySym keysym_of(Key key);
// The keycode of each key's position on an evdev server (the keycodes Xvfb and Xorg use).
KeyCode evdev_code_of(Key key);

// The keysym that types a Unicode code point: Latin-1 characters are their own keysym,
// everything else 0x01000000 + the code point.
KeySym keysym_of_char(char32_t c);
// The character a keysym types, legacy keysyms (Cyrillic, Greek, ...) included; none for keys
// that type no character (function keys, dead keys, the keypad, control characters).
std::optional<char32_t> char_of_keysym(KeySym sym);

// Keycodes of the vocabulary's positions on the server, by XKB key name (one round trip).
std::array<KeyCode, KEY_COUNT> key_positions(Display* display);

struct KeyStroke {
    KeyCode code = 0;
    bool shift = false;      // the Shift level of the key
    std::uint8_t group = 0;  // the locked XKB group (layout) it types in, 0..3
};

// Text lends a spare keycode four groups of up to four levels: plain, Shift, and where the
// server's keymap has a Level3 modifier, that modifier without and with Shift.
inline constexpr int SLOT_GROUPS = 4;
inline constexpr int SLOT_LEVELS = 4;
inline constexpr int SLOTS_PER_KEY = SLOT_GROUPS * SLOT_LEVELS;
// A lent key's keysyms, group by group: [group * SLOT_LEVELS + level]. Levels the shape does
// not reach stay NoSymbol.
using SlotRow = std::array<KeySym, SLOTS_PER_KEY>;

// How the levels of a lent key are reached. With `levels` 4, a key of the keymap (`level3`)
// sets the real modifier `level3_mask`, and the key type `type` gives level 3 for that modifier
// and level 4 for it with Shift; else the keymap's two-level type, plain and Shift.
struct SlotShape {
    int levels = 2;
    KeyCode level3 = 0;
    unsigned level3_mask = 0;
    int type = 1;  // XkbTwoLevelIndex
};

// A keycode text may lend characters to, with the core mapping row to give back (empty for
// a keycode without any keysym).
struct Lendable {
    KeyCode code = 0;
    std::vector<KeySym> original;
    bool still_lent = false;  // it still carries the row text lent it (Keymap::read's `borrowed`)
};

class Keymap {
public:
    // Reads the whole mapping (a few round trips); an empty map when the requests fail.
    // `borrowed` are keycodes text has lent characters (keycode, row): while they still carry
    // exactly that row, they count as lendable and type nothing of the mapping.
    static Keymap read(Display* display,
                       const std::vector<std::pair<KeyCode, SlotRow>>& borrowed = {});
    // A map by hand, for the typing rules' tests: `strokes` by character (each typed in its
    // stroke's group), `groups` the keyboard's group count.
    static Keymap of(const std::array<KeyCode, KEY_COUNT>& positions,
                     const std::vector<std::pair<char32_t, KeyStroke>>& strokes, int groups,
                     std::vector<Lendable> lendable, SlotShape shape = {});

    // The keycode at the key's position; zero when the server has no such key.
    KeyCode code_of(Key key) const { return vocabulary_[key_position(key)]; }
    KeyCode modifier_code(std::uint8_t modifier) const;
    // A key of the mapping (never a lent one) that types `c` without or with Shift with `group`
    // locked when it can (a key with fewer groups brings the group into its range, as the
    // server does), else with the lowest group of the keyboard that has it.
    std::optional<KeyStroke> stroke_of(char32_t c, std::uint8_t group = 0) const;
    // Keycodes with no keysym at all, lowest first (keycode 8 never among them). When there is
    // none, mapped keycodes nothing needs instead: no position of the vocabulary, no modifier,
    // no character; the highest (rarest keys) first.
    const std::vector<Lendable>& lendable() const { return lendable_; }
    const SlotShape& slot_shape() const { return shape_; }
    bool empty() const { return vocabulary_empty_; }

private:
    std::array<KeyCode, KEY_COUNT> vocabulary_{};
    // Per locked group, the first stroke of each character.
    std::array<std::unordered_map<char32_t, KeyStroke>, 4> strokes_;
    int groups_ = 1;  // the groups of the keyboard's own keys
    std::vector<Lendable> lendable_;
    SlotShape shape_;
    bool vocabulary_empty_ = true;
};

// The most mapped keycodes text borrows when no keycode is free: each borrowed key types
// something else until it is given back.
inline constexpr std::size_t MAX_BORROWED_MAPPED = 16;

}  // namespace zv::x11
