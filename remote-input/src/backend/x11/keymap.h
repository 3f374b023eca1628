// The server's keyboard mapping as the backend needs it: the keycode of each key of the
// vocabulary, the key and shift level that type a character, and the keycodes without any
// keysym that text may borrow. Taken when a connection opens and again after a mapping change
// made by someone else.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "protocol/keys.h"

namespace zv::x11 {

// The X keysym of every key of the vocabulary; meta is the left Super key.
KeySym keysym_of(Key key);
// Keysyms of modifiers 0..3 (ctrl, alt, shift, meta).
KeySym modifier_keysym(std::uint8_t modifier);

// The keysym that types a Unicode code point: Latin-1 characters are their own keysym,
// everything else 0x01000000 + the code point.
KeySym keysym_of_char(char32_t c);
// The code point a keysym types at its level, if it is one of those two forms.
std::optional<char32_t> char_of_keysym(KeySym sym);

struct KeyStroke {
    KeyCode code = 0;
    bool shift = false;  // level 2 of the key
};

class Keymap {
public:
    // Reads the whole mapping with one round trip; an empty map when the request fails.
    // `borrowed` are keycodes text has lent a character (keycode, keysym): while they still
    // type exactly that, they count as spare and type nothing of the mapping.
    static Keymap read(Display* display,
                       const std::vector<std::pair<KeyCode, KeySym>>& borrowed = {});

    // Zero when the key's keysym is on no key.
    KeyCode code_of(Key key) const { return vocabulary_[key_position(key)]; }
    KeyCode modifier_code(std::uint8_t modifier) const;
    // A key of the mapping (never a spare) that types `c` on level 1 or 2 of group 1.
    std::optional<KeyStroke> stroke_of(char32_t c) const;
    // Keycodes with no keysym at all, lowest first; keycode 8 is never among them.
    const std::vector<KeyCode>& spare() const { return spare_; }
    bool empty() const { return vocabulary_empty_; }

private:
    std::array<KeyCode, KEY_COUNT> vocabulary_{};
    std::unordered_map<char32_t, KeyStroke> strokes_;
    std::vector<KeyCode> spare_;
    bool vocabulary_empty_ = true;
};

}  // namespace zv::x11
