// Keymaps the virtual keyboards carry. The keyboard of the vocabulary has a US keymap, so that a
// key means the same position as on the other platforms; text goes through a second keyboard
// whose keymap is made for the characters being typed, one key per character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/keys.h"

struct zwp_virtual_keyboard_v1;

namespace zv::wlroots {

// Linux input event codes of the vocabulary's keys (no XKB offset of 8); meta is the left
// Super key. Every key has one.
std::uint32_t evdev_of(Key key);
// Codes of modifiers 0..3 (ctrl, alt, shift, meta): the left-hand keys.
std::uint32_t modifier_evdev(std::uint8_t modifier);

// The US keymap and the modifier masks its keys set. A virtual keyboard's keys do not move the
// compositor's modifier state, so the client sends the masks itself.
struct UsKeymap {
    std::string text;  // XKB text v1, NUL-terminated when uploaded
    std::uint32_t shift = 0;
    std::uint32_t ctrl = 0;
    std::uint32_t alt = 0;
    std::uint32_t logo = 0;
    std::uint32_t caps = 0;
};
// Compiled once per process; empty text when xkbcommon cannot build it. Waits for a compile
// start_us_keymap began.
const UsKeymap& us_keymap();
// Begins the compile on a thread of its own (once per process), so that it is not on the path
// of the first request; us_keymap_ready() tells whether it has finished.
void start_us_keymap();
bool us_keymap_ready();

// What one character of a text types: a keysym, nothing, or a line end (CR LF, CR and LF type
// Return; tab types Tab; other control characters type nothing).
std::optional<std::uint32_t> keysym_of_char(char32_t c);

// A keymap with one single-level key per keysym: evdev code i + 1 types keysyms[i]. At most
// MAX_TEXT_KEYS keysyms.
inline constexpr std::size_t MAX_TEXT_KEYS = 240;
std::string text_keymap(const std::vector<std::uint32_t>& keysyms);

// Hands `text` to the keyboard as its keymap (through a sealed memory file). False when no
// file could be made.
bool upload_keymap(zwp_virtual_keyboard_v1* keyboard, std::string_view text);

}  // namespace zv::wlroots
