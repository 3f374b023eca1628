// The host's key vocabulary and the modifier mask that travels with input requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv {

// Declaration order is the key's position (0..68); the key-code table is indexed by it.
// clang-format off
enum class Key : std::uint8_t {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Ctrl, Alt, Shift, Meta,
    Space, Enter, Tab, Backspace, Escape,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
    Home, End, PageUp, PageDown, Delete, Insert, PrintScreen, CapsLock,
};
// clang-format on

inline constexpr std::size_t KEY_COUNT = 69;

constexpr std::size_t key_position(Key key) {
    return static_cast<std::size_t>(key);
}

// The enumerator's name, e.g. "Digit0"; held keys are sorted by it.
std::string_view key_identifier(Key key);
// The JSON form, e.g. "0", "f10", "arrow_up".
std::string_view key_wire_name(Key key);
// Exact, case-sensitive match of a wire name.
std::optional<Key> key_from_wire_name(std::string_view name);

// Modifier mask: bit values 1 ctrl, 2 alt, 4 shift, 8 meta. Other bits mean nothing.
using ModMask = std::uint32_t;
inline constexpr ModMask MOD_CTRL = 1;
inline constexpr ModMask MOD_ALT = 2;
inline constexpr ModMask MOD_SHIFT = 4;
inline constexpr ModMask MOD_META = 8;
inline constexpr int MODIFIER_COUNT = 4;  // modifier number n has bit value 1 << n

// The mask bit of a modifier key (Ctrl, Alt, Shift, Meta), or nothing for other keys.
std::optional<ModMask> modifier_bit_of(Key key);

struct ModifierAction {
    std::uint8_t modifier;  // 0 ctrl, 1 alt, 2 shift, 3 meta
    bool press;             // true press, false release
    friend bool operator==(const ModifierAction&, const ModifierAction&) = default;
};

// At most four actions; a fixed array so that the common empty result costs no allocation.
class ModifierActions {
public:
    void push(ModifierAction action) { items_[count_++] = action; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const ModifierAction& operator[](std::size_t i) const { return items_[i]; }
    const ModifierAction* begin() const { return items_.data(); }
    const ModifierAction* end() const { return items_.data() + count_; }

private:
    std::array<ModifierAction, MODIFIER_COUNT> items_{};
    std::size_t count_ = 0;
};

// Releases first, then presses, each in bit order ctrl, alt, shift, meta, so that a change such
// as ctrl -> alt never holds both at once.
ModifierActions modifier_actions(ModMask current, ModMask wanted);

}  // namespace zv
