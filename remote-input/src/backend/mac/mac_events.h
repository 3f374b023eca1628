// The event vocabulary of the macOS backend: the own-event marker, flags of a modifier mask,
// virtual key codes, mouse-button event types, target-point arithmetic and the UTF-16 form of
// text. Plain logic; nothing here posts.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/keys.h"
#include "protocol/messages.h"

namespace zv::mac {

// Carried in kCGEventSourceUserData by every event the helper posts; the input lock lets such
// events pass. "ZVRI" in ASCII.
inline constexpr std::int64_t OWN_EVENT_MARKER = 0x5A565249;

// A keyboard event keeps at most this many UTF-16 code units of a string.
inline constexpr std::size_t MAX_TEXT_UNITS = 20;

// The virtual key code of text events. Applications that read the key code instead of the
// string (games, terminals, remote-control clients) would type that key's character, so it is
// a code no key has (a gap among the keypad's codes), which types nothing of its own.
inline constexpr CGKeyCode TEXT_KEYCODE = 0x44;

// Generic modifier flag plus the left-hand device bit for each set bit 0..3; other bits ignored.
CGEventFlags flags_of(ModMask mask);

// Virtual key codes of modifiers 0..3 (ctrl, alt, shift, meta).
CGKeyCode modifier_keycode(std::uint8_t modifier);

// The virtual key code of a key; insert and print_screen have none.
std::optional<CGKeyCode> keycode_of(Key key);

struct ButtonEvents {
    CGMouseButton number;
    CGEventType press;
    CGEventType release;
};
ButtonEvents button_events(MouseButton button);

// x, y are fractions of the display's bounds: clamped to 0..1 (NaN kept), scaled, rounded half
// away from zero and saturated to the 32-bit range (NaN becomes 0), in global points. A point
// at or past the far edge lands in the middle of the display's last pixel (at its scale), not
// on the first point beyond it.
CGPoint target_point(const DisplayInfo& display, double x, double y);

// UTF-8 to UTF-16; characters outside the BMP become surrogate pairs, ill-formed input U+FFFD.
std::vector<UniChar> to_utf16(std::string_view utf8);

// Lengths of consecutive pieces of at most `max_units` code units that end only where a
// grapheme cluster ends, each holding as many whole clusters as fit. A cluster longer than
// `max_units` goes alone, in as few pieces as it takes, cut between code points. An empty text
// is one empty piece.
std::vector<std::size_t> text_piece_lengths(const std::vector<UniChar>& units,
                                            std::size_t max_units = MAX_TEXT_UNITS);

// Virtual key codes text posts as keys: a line break is what the Return key gives (terminals and
// many text fields act on the key, not on a newline inside a string), a tab the Tab key.
inline constexpr CGKeyCode RETURN_KEYCODE = 36;
inline constexpr CGKeyCode TAB_KEYCODE = 48;

// One step of typing a text: a Unicode piece (`length` units from `start`), or a press and
// release of `key` in place of the units it stands for.
struct TextStroke {
    std::size_t start = 0;
    std::size_t length = 0;
    std::optional<CGKeyCode> key;

    bool operator==(const TextStroke&) const = default;
};

// The strokes of a text: "\n", "\r" and "\r\n" (one press for the pair) become the Return key,
// "\t" the Tab key; the runs between them become pieces as text_piece_lengths cuts them. Other
// control characters stay in the pieces. An empty text is one empty piece.
std::vector<TextStroke> text_strokes(const std::vector<UniChar>& units,
                                     std::size_t max_units = MAX_TEXT_UNITS);

}  // namespace zv::mac
