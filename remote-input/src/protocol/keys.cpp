#include "protocol/keys.h"

namespace zv {
namespace {

struct KeyNames {
    std::string_view identifier;
    std::string_view wire;
};

// clang-format off
constexpr std::array<KeyNames, KEY_COUNT> KEY_NAMES{{
    {"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}, {"F", "f"}, {"G", "g"},
    {"H", "h"}, {"I", "i"}, {"J", "j"}, {"K", "k"}, {"L", "l"}, {"M", "m"}, {"N", "n"},
    {"O", "o"}, {"P", "p"}, {"Q", "q"}, {"R", "r"}, {"S", "s"}, {"T", "t"}, {"U", "u"},
    {"V", "v"}, {"W", "w"}, {"X", "x"}, {"Y", "y"}, {"Z", "z"},
    {"Digit0", "0"}, {"Digit1", "1"}, {"Digit2", "2"}, {"Digit3", "3"}, {"Digit4", "4"},
    {"Digit5", "5"}, {"Digit6", "6"}, {"Digit7", "7"}, {"Digit8", "8"}, {"Digit9", "9"},
    {"F1", "f1"}, {"F2", "f2"}, {"F3", "f3"}, {"F4", "f4"}, {"F5", "f5"}, {"F6", "f6"},
    {"F7", "f7"}, {"F8", "f8"}, {"F9", "f9"}, {"F10", "f10"}, {"F11", "f11"}, {"F12", "f12"},
    {"Ctrl", "ctrl"}, {"Alt", "alt"}, {"Shift", "shift"}, {"Meta", "meta"},
    {"Space", "space"}, {"Enter", "enter"}, {"Tab", "tab"}, {"Backspace", "backspace"},
    {"Escape", "escape"}, {"ArrowUp", "arrow_up"}, {"ArrowDown", "arrow_down"},
    {"ArrowLeft", "arrow_left"}, {"ArrowRight", "arrow_right"}, {"Home", "home"},
    {"End", "end"}, {"PageUp", "page_up"}, {"PageDown", "page_down"}, {"Delete", "delete"},
    {"Insert", "insert"}, {"PrintScreen", "print_screen"}, {"CapsLock", "caps_lock"},
}};
// clang-format on

}  // namespace

std::string_view key_identifier(Key key) {
    return KEY_NAMES[key_position(key)].identifier;
}

std::string_view key_wire_name(Key key) {
    return KEY_NAMES[key_position(key)].wire;
}

std::optional<Key> key_from_wire_name(std::string_view name) {
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        if (KEY_NAMES[i].wire == name) return static_cast<Key>(i);
    }
    return std::nullopt;
}

std::optional<ModMask> modifier_bit_of(Key key) {
    switch (key) {
        case Key::Ctrl:
            return MOD_CTRL;
        case Key::Alt:
            return MOD_ALT;
        case Key::Shift:
            return MOD_SHIFT;
        case Key::Meta:
            return MOD_META;
        default:
            return std::nullopt;
    }
}

ModifierActions modifier_actions(ModMask current, ModMask wanted) {
    ModifierActions actions;
    for (int m = 0; m < MODIFIER_COUNT; ++m) {
        const ModMask bit = ModMask{1} << m;
        if ((current & bit) && !(wanted & bit)) actions.push({static_cast<std::uint8_t>(m), false});
    }
    for (int m = 0; m < MODIFIER_COUNT; ++m) {
        const ModMask bit = ModMask{1} << m;
        if (!(current & bit) && (wanted & bit)) actions.push({static_cast<std::uint8_t>(m), true});
    }
    return actions;
}

}  // namespace zv
