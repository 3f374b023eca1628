#include "backend/mac/mac_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "backend/mac/mac_graphemes.h"
#include "zv/utf8.h"

namespace zv::mac {
namespace {

constexpr std::array<CGEventFlags, MODIFIER_COUNT> MODIFIER_FLAGS = {
    0x40001,   // ctrl: control plus the left-control device bit
    0x80020,   // alt: option plus the left-option device bit
    0x20002,   // shift: shift plus the left-shift device bit
    0x100008,  // meta: command plus the left-command device bit
};

constexpr std::array<CGKeyCode, MODIFIER_COUNT> MODIFIER_KEYCODES = {59, 58, 56, 55};

constexpr int NO_CODE = -1;

// Indexed by key position.
// clang-format off
constexpr std::array<int, KEY_COUNT> KEYCODES = {
    // a..z
    0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6,
    // 0..9
    29, 18, 19, 20, 21, 23, 22, 26, 28, 25,
    // f1..f12
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111,
    // ctrl, alt, shift, meta
    59, 58, 56, 55,
    // space, enter, tab, backspace, escape
    49, 36, 48, 51, 53,
    // arrow_up, arrow_down, arrow_left, arrow_right
    126, 125, 123, 124,
    // home, end, page_up, page_down, delete (forward), insert, print_screen, caps_lock
    115, 119, 116, 121, 117, NO_CODE, NO_CODE, 57,
};
// clang-format on

}  // namespace

CGEventFlags flags_of(ModMask mask) {
    CGEventFlags flags = 0;
    for (int bit = 0; bit < MODIFIER_COUNT; ++bit) {
        if ((mask & (ModMask{1} << bit)) != 0)
            flags |= MODIFIER_FLAGS[static_cast<std::size_t>(bit)];
    }
    return flags;
}

CGKeyCode modifier_keycode(std::uint8_t modifier) {
    return MODIFIER_KEYCODES[modifier % MODIFIER_COUNT];
}

std::optional<CGKeyCode> keycode_of(Key key) {
    const int code = KEYCODES[key_position(key)];
    if (code == NO_CODE) return std::nullopt;
    return static_cast<CGKeyCode>(code);
}

ButtonEvents button_events(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return {kCGMouseButtonLeft, kCGEventLeftMouseDown, kCGEventLeftMouseUp};
        case MouseButton::Right:
            return {kCGMouseButtonRight, kCGEventRightMouseDown, kCGEventRightMouseUp};
        case MouseButton::Middle:
            return {kCGMouseButtonCenter, kCGEventOtherMouseDown, kCGEventOtherMouseUp};
        case MouseButton::X1:
            return {static_cast<CGMouseButton>(3), kCGEventOtherMouseDown, kCGEventOtherMouseUp};
        case MouseButton::X2:
            return {static_cast<CGMouseButton>(4), kCGEventOtherMouseDown, kCGEventOtherMouseUp};
    }
    return {kCGMouseButtonLeft, kCGEventLeftMouseDown, kCGEventLeftMouseUp};
}

namespace {

double axis(double start, double extent, double fraction, double scale) {
    // std::clamp keeps a NaN, which becomes 0 (not the display's edge).
    const double f = std::clamp(fraction, 0.0, 1.0);
    double p = std::round(start + extent * f);  // halves away from zero
    if (std::isnan(p)) return 0.0;
    // The far edge is the first point of whatever lies beyond the display: a fraction at or
    // clamped to 1 lands in the middle of the display's last pixel instead.
    if (extent > 0.0) p = std::min(p, start + extent - 0.5 / scale);
    return std::clamp(p, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                      static_cast<double>(std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

CGPoint target_point(const DisplayInfo& display, double x, double y) {
    const double scale = std::isfinite(display.scale) && display.scale > 0.0 ? display.scale : 1.0;
    const Rect& b = display.bounds;
    return {static_cast<CGFloat>(axis(b.left, b.width, x, scale)),
            static_cast<CGFloat>(axis(b.top, b.height, y, scale))};
}

std::vector<UniChar> to_utf16(std::string_view utf8) {
    std::vector<UniChar> out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        std::size_t used = utf8_decode(utf8, i, cp);
        if (used == 0) {
            // One replacement character for the ill-formed sequence: its first byte and the
            // continuation bytes that follow it, at most a whole sequence's worth.
            cp = 0xFFFD;
            used = 1;
            while (used < 4 && i + used < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + used]) & 0xC0) == 0x80) {
                ++used;
            }
        }
        i += used;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<UniChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<UniChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<UniChar>(cp));
        }
    }
    return out;
}

std::vector<std::size_t> text_piece_lengths(const std::vector<UniChar>& units,
                                            std::size_t max_units) {
    max_units = std::max<std::size_t>(max_units, 2);  // room for a surrogate pair
    std::vector<std::size_t> pieces;
    pieces.reserve(units.size() / max_units + 1);
    std::size_t piece = 0;  // units in the piece being filled
    std::size_t start = 0;  // the cluster's first unit
    for (const std::size_t cluster : cluster_lengths(units)) {
        if (piece + cluster <= max_units) {
            piece += cluster;
        } else {
            if (piece > 0) pieces.push_back(piece);
            piece = cluster;
            // Too long for any piece: cut it into full pieces, keeping each pair whole.
            if (piece > max_units) {
                std::size_t at = start;
                while (piece > max_units) {
                    std::size_t len = max_units;
                    const UniChar last = units[at + len - 1];
                    if (last >= 0xD800 && last <= 0xDBFF) --len;
                    pieces.push_back(len);
                    at += len;
                    piece -= len;
                }
                pieces.push_back(piece);  // its last part, alone too
                piece = 0;
            }
        }
        start += cluster;
    }
    if (piece > 0 || pieces.empty()) pieces.push_back(piece);
    return pieces;
}

std::vector<TextStroke> text_strokes(const std::vector<UniChar>& units, std::size_t max_units) {
    std::vector<TextStroke> strokes;
    std::size_t run = 0;  // first unit of the run of plain text
    const auto flush = [&](std::size_t end) {
        if (end == run) return;
        const std::vector<UniChar> part(units.begin() + static_cast<long>(run),
                                        units.begin() + static_cast<long>(end));
        std::size_t at = run;
        for (const std::size_t length : text_piece_lengths(part, max_units)) {
            strokes.push_back({at, length, std::nullopt});
            at += length;
        }
    };
    std::size_t i = 0;
    while (i < units.size()) {
        const UniChar c = units[i];
        if (c != u'\n' && c != u'\r' && c != u'\t') {
            ++i;
            continue;
        }
        flush(i);
        const std::size_t width =
            c == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n' ? 2 : 1;
        strokes.push_back({i, width, c == u'\t' ? TAB_KEYCODE : RETURN_KEYCODE});
        i += width;
        run = i;
    }
    flush(units.size());
    if (strokes.empty()) strokes.push_back({0, 0, std::nullopt});
    return strokes;
}

}  // namespace zv::mac
