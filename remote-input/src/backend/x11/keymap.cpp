#include "keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace zv::x11 {
namespace {

// clang-format off
constexpr std::array<KeySym, KEY_COUNT> VOCABULARY = {
    XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h, XK_i, XK_j, XK_k, XK_l, XK_m,
    XK_n, XK_o, XK_p, XK_q, XK_r, XK_s, XK_t, XK_u, XK_v, XK_w, XK_x, XK_y, XK_z,
    XK_0, XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9,
    XK_F1, XK_F2, XK_F3, XK_F4, XK_F5, XK_F6, XK_F7, XK_F8, XK_F9, XK_F10, XK_F11, XK_F12,
    XK_Control_L, XK_Alt_L, XK_Shift_L, XK_Super_L,
    XK_space, XK_Return, XK_Tab, XK_BackSpace, XK_Escape,
    XK_Up, XK_Down, XK_Left, XK_Right,
    XK_Home, XK_End, XK_Prior, XK_Next, XK_Delete, XK_Insert, XK_Print, XK_Caps_Lock,
};
// clang-format on

constexpr std::array<Key, MODIFIER_COUNT> MODIFIER_KEYS = {Key::Ctrl, Key::Alt, Key::Shift,
                                                           Key::Meta};

// Keycode 8 is the lowest the protocol allows and XKB treats it specially; leave it alone.
constexpr KeyCode FIRST_SPARE = 9;

}  // namespace

KeySym keysym_of(Key key) {
    return VOCABULARY[key_position(key)];
}

KeySym modifier_keysym(std::uint8_t modifier) {
    return keysym_of(MODIFIER_KEYS[modifier]);
}

KeySym keysym_of_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 + c;
}

std::optional<char32_t> char_of_keysym(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        return static_cast<char32_t>(sym);
    }
    if (sym >= 0x01000100 && sym <= 0x0110FFFF) return static_cast<char32_t>(sym - 0x01000000);
    return std::nullopt;
}

Keymap Keymap::read(Display* display, const std::vector<std::pair<KeyCode, KeySym>>& borrowed) {
    Keymap map;
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    if (max_code < min_code || min_code < 8) return map;
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                       max_code - min_code + 1, &per_code);
    if (syms == nullptr || per_code <= 0) {
        if (syms != nullptr) XFree(syms);
        return map;
    }
    const auto lent = [&](int code) {
        return std::any_of(borrowed.begin(), borrowed.end(), [&](const auto& entry) {
            return entry.first == code && syms[(code - min_code) * per_code] == entry.second;
        });
    };
    const auto sym_at = [&](int code, int column) -> KeySym {
        if (lent(code)) return NoSymbol;
        return syms[(code - min_code) * per_code + column];
    };

    // Level 1 of every key first, then level 2, each in keycode order: the key a plain press
    // types wins, as XKeysymToKeycode would pick it.
    std::unordered_map<KeySym, KeyCode> first_code;
    for (int column = 0; column < std::min(per_code, 2); ++column) {
        for (int code = min_code; code <= max_code; ++code) {
            const KeySym sym = sym_at(code, column);
            if (sym == NoSymbol) continue;
            first_code.emplace(sym, static_cast<KeyCode>(code));
            if (const auto c = char_of_keysym(sym)) {
                map.strokes_.emplace(*c, KeyStroke{static_cast<KeyCode>(code), column == 1});
            }
        }
    }
    for (int code = std::max<int>(min_code, FIRST_SPARE); code <= max_code; ++code) {
        bool none = true;
        for (int column = 0; column < per_code && none; ++column) {
            none = sym_at(code, column) == NoSymbol;
        }
        if (none) map.spare_.push_back(static_cast<KeyCode>(code));
    }
    XFree(syms);

    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        const auto found = first_code.find(VOCABULARY[i]);
        if (found != first_code.end()) {
            map.vocabulary_[i] = found->second;
            map.vocabulary_empty_ = false;
        }
    }
    return map;
}

KeyCode Keymap::modifier_code(std::uint8_t modifier) const {
    return code_of(MODIFIER_KEYS[modifier]);
}

std::optional<KeyStroke> Keymap::stroke_of(char32_t c) const {
    const auto found = strokes_.find(c);
    if (found == strokes_.end()) return std::nullopt;
    return found->second;
}

}  // namespace zv::x11
