#include "keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace zv::x11 {
namespace {

struct Position {
    KeySym us;            // what a US layout types there
    const char* name;     // the XKB key name of the position
    unsigned char evdev;  // its keycode on an evdev server
};

// clang-format off
constexpr std::array<Position, KEY_COUNT> VOCABULARY = {{
    {XK_a, "AC01", 38}, {XK_b, "AB05", 56}, {XK_c, "AB03", 54}, {XK_d, "AC03", 40},
    {XK_e, "AD03", 26}, {XK_f, "AC04", 41}, {XK_g, "AC05", 42}, {XK_h, "AC06", 43},
    {XK_i, "AD08", 31}, {XK_j, "AC07", 44}, {XK_k, "AC08", 45}, {XK_l, "AC09", 46},
    {XK_m, "AB07", 58}, {XK_n, "AB06", 57}, {XK_o, "AD09", 32}, {XK_p, "AD10", 33},
    {XK_q, "AD01", 24}, {XK_r, "AD04", 27}, {XK_s, "AC02", 39}, {XK_t, "AD05", 28},
    {XK_u, "AD07", 30}, {XK_v, "AB04", 55}, {XK_w, "AD02", 25}, {XK_x, "AB02", 53},
    {XK_y, "AD06", 29}, {XK_z, "AB01", 52},
    {XK_0, "AE10", 19}, {XK_1, "AE01", 10}, {XK_2, "AE02", 11}, {XK_3, "AE03", 12},
    {XK_4, "AE04", 13}, {XK_5, "AE05", 14}, {XK_6, "AE06", 15}, {XK_7, "AE07", 16},
    {XK_8, "AE08", 17}, {XK_9, "AE09", 18},
    {XK_F1, "FK01", 67}, {XK_F2, "FK02", 68}, {XK_F3, "FK03", 69}, {XK_F4, "FK04", 70},
    {XK_F5, "FK05", 71}, {XK_F6, "FK06", 72}, {XK_F7, "FK07", 73}, {XK_F8, "FK08", 74},
    {XK_F9, "FK09", 75}, {XK_F10, "FK10", 76}, {XK_F11, "FK11", 95}, {XK_F12, "FK12", 96},
    {XK_Control_L, "LCTL", 37}, {XK_Alt_L, "LALT", 64}, {XK_Shift_L, "LFSH", 50},
    {XK_Super_L, "LWIN", 133},
    {XK_space, "SPCE", 65}, {XK_Return, "RTRN", 36}, {XK_Tab, "TAB", 23},
    {XK_BackSpace, "BKSP", 22}, {XK_Escape, "ESC", 9},
    {XK_Up, "UP", 111}, {XK_Down, "DOWN", 116}, {XK_Left, "LEFT", 113}, {XK_Right, "RGHT", 114},
    {XK_Home, "HOME", 110}, {XK_End, "END", 115}, {XK_Prior, "PGUP", 112},
    {XK_Next, "PGDN", 117}, {XK_Delete, "DELE", 119}, {XK_Insert, "INS", 118},
    {XK_Print, "PRSC", 107}, {XK_Caps_Lock, "CAPS", 66},
}};
// clang-format on

constexpr std::array<Key, MODIFIER_COUNT> MODIFIER_KEYS = {Key::Ctrl, Key::Alt, Key::Shift,
                                                           Key::Meta};

// Keycode 8 is the lowest the protocol allows and XKB treats it specially; leave it alone.
constexpr int FIRST_LENDABLE = 9;

struct FreeKeyboard {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using Keyboard = std::unique_ptr<XkbDescRec, FreeKeyboard>;

Keyboard read_keyboard(Display* display, unsigned parts) {
    Keyboard xkb(XkbGetMap(display, parts, XkbUseCoreKbd));
    if (xkb && XkbGetNames(display, XkbKeyNamesMask, xkb.get()) != Success) return nullptr;
    return xkb;
}

std::array<KeyCode, KEY_COUNT> positions_of(const XkbDescRec& xkb) {
    std::array<KeyCode, KEY_COUNT> out{};
    const bool named = xkb.names != nullptr && xkb.names->keys != nullptr;
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        const Position& p = VOCABULARY[i];
        if (!named) {
            if (p.evdev >= xkb.min_key_code && p.evdev <= xkb.max_key_code) out[i] = p.evdev;
            continue;
        }
        const std::string_view want(p.name);
        for (int code = xkb.min_key_code; code <= xkb.max_key_code; ++code) {
            const char* name = xkb.names->keys[code].name;
            if (std::string_view(name, strnlen(name, XkbKeyNameLength)) == want) {
                out[i] = static_cast<KeyCode>(code);
                break;
            }
        }
    }
    return out;
}

// The shift level a key type reaches with exactly `mask` held.
int level_with(const XkbKeyTypeRec& type, unsigned mask) {
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& entry = type.map[i];
        if (entry.active && entry.mods.mask == mask) return entry.level;
    }
    return 0;
}

// The slots' shape on this keymap: four levels when a key sets one real modifier other than
// Shift, Lock and Control as a Level3 key does (ISO_Level3_Shift, SetMods in every group), and
// a four-level type reaches levels 3 and 4 through that modifier without and with Shift and
// nothing else; else two levels.
SlotShape slot_shape_of(const XkbDescRec& k, int min_code, int max_code) {
    SlotShape two;
    if (k.server == nullptr || k.map->types == nullptr) return two;
    const unsigned mods = Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    for (int code = min_code; code <= max_code; ++code) {
        const int groups = XkbKeyNumGroups(&k, code);
        if (groups == 0 || XkbKeySymEntry(&k, code, 0, 0) != XK_ISO_Level3_Shift) continue;
        if (!XkbKeyHasActions(&k, code)) continue;
        unsigned mask = 0;
        bool every_group = true;
        for (int group = 0; group < groups && every_group; ++group) {
            const XkbAction* action = XkbKeyActionEntry(&k, code, 0, group);
            if (action == nullptr || action->type != XkbSA_SetMods) {
                every_group = false;
                break;
            }
            const unsigned sets = (action->mods.flags & XkbSA_UseModMapMods) != 0
                                      ? k.map->modmap[code]
                                      : action->mods.mask;
            every_group = (mask == 0 || sets == mask);
            mask = sets;
        }
        // One real modifier bit, and a Level3 one.
        if (!every_group || (mask & mods) != mask || mask == 0 || (mask & (mask - 1)) != 0) {
            continue;
        }
        for (int t = 0; t < k.map->num_types; ++t) {
            const XkbKeyTypeRec& type = k.map->types[t];
            if (type.num_levels != 4 || type.mods.mask != (ShiftMask | mask)) continue;
            if (type.preserve != nullptr) {
                bool preserves = false;
                for (int i = 0; i < type.map_count; ++i) preserves |= type.preserve[i].mask != 0;
                if (preserves) continue;
            }
            if (level_with(type, 0) != 0 || level_with(type, ShiftMask) != 1 ||
                level_with(type, mask) != 2 || level_with(type, ShiftMask | mask) != 3) {
                continue;
            }
            return SlotShape{4, static_cast<KeyCode>(code), mask, t};
        }
        return two;
    }
    return two;
}

}  // namespace

KeySym keysym_of(Key key) {
    return VOCABULARY[key_position(key)].us;
}

KeyCode evdev_code_of(Key key) {
    return VOCABULARY[key_position(key)].evdev;
}

KeySym keysym_of_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 + c;
}

std::optional<char32_t> char_of_keysym(KeySym sym) {
    // The keypad types digits and operators only as NumLock says, and applications treat it
    // apart: text never uses it.
    if (sym >= XK_KP_Space && sym <= XK_KP_9) return std::nullopt;
    const std::uint32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) return std::nullopt;
    return static_cast<char32_t>(c);
}

std::array<KeyCode, KEY_COUNT> key_positions(Display* display) {
    const Keyboard xkb = read_keyboard(display, 0);
    if (!xkb) return {};
    return positions_of(*xkb);
}

Keymap Keymap::read(Display* display, const std::vector<std::pair<KeyCode, SlotRow>>& borrowed) {
    Keymap map;
    const Keyboard xkb = read_keyboard(
        display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbKeyActionsMask);
    if (!xkb || xkb->map == nullptr || xkb->min_key_code < 8) return map;
    const int min_code = xkb->min_key_code;
    const int max_code = xkb->max_key_code;
    XkbDescRec& k = *xkb;

    const auto lent = [&](int code) {
        if (XkbKeyNumGroups(&k, code) != SLOT_GROUPS) return false;
        return std::any_of(borrowed.begin(), borrowed.end(), [&](const auto& entry) {
            if (entry.first != code) return false;
            for (int i = 0; i < SLOTS_PER_KEY; ++i) {
                const int group = i / SLOT_LEVELS;
                const int level = i % SLOT_LEVELS;
                const KeySym sym = level < XkbKeyGroupWidth(&k, code, group)
                                       ? XkbKeySymEntry(&k, code, level, group)
                                       : NoSymbol;
                if (sym != entry.second[i]) return false;
            }
            return true;
        });
    };

    map.vocabulary_ = positions_of(k);
    map.shape_ = slot_shape_of(k, min_code, max_code);
    map.vocabulary_empty_ = std::all_of(map.vocabulary_.begin(), map.vocabulary_.end(),
                                        [](KeyCode code) { return code == 0; });
    map.groups_ = 1;
    for (int code = min_code; code <= max_code; ++code) {
        if (!lent(code))
            map.groups_ = std::max(map.groups_, std::min(XkbKeyNumGroups(&k, code), 4));
    }

    // Plain levels of every key first, then Shift levels, each in keycode order: the key a
    // plain press types wins, as XKeysymToKeycode would pick it. A locked group beyond a key's
    // groups is brought into range as its group info says.
    std::vector<bool> types_char(256, false);
    for (const bool shift : {false, true}) {
        for (int code = min_code; code <= max_code; ++code) {
            if (lent(code)) continue;
            const int groups = std::min(XkbKeyNumGroups(&k, code), 4);
            if (groups == 0) continue;
            const unsigned info = XkbKeyGroupInfo(&k, code);
            for (int locked = 0; locked < SLOT_GROUPS; ++locked) {
                int group = locked;
                if (group >= groups) {
                    switch (XkbOutOfRangeGroupAction(info)) {
                        case XkbClampIntoRange:
                            group = groups - 1;
                            break;
                        case XkbRedirectIntoRange:
                            group = static_cast<int>(XkbOutOfRangeGroupNumber(info));
                            if (group >= groups) group = 0;
                            break;
                        default:
                            group = locked % groups;
                            break;
                    }
                }
                const XkbKeyTypeRec* type = XkbKeyKeyType(&k, code, group);
                const int plain = level_with(*type, 0);
                const int level = shift ? level_with(*type, ShiftMask) : plain;
                if (shift && level == plain) continue;
                const KeySym sym = XkbKeySymEntry(&k, code, level, group);
                const auto c = char_of_keysym(sym);
                if (!c) continue;
                types_char[code] = true;
                map.strokes_[locked].emplace(*c, KeyStroke{static_cast<KeyCode>(code), shift,
                                                           static_cast<std::uint8_t>(locked)});
            }
        }
    }

    // Free keycodes (no keysym at all) and keycodes still typing what text lent them.
    bool any_free = false;
    for (int code = std::max(min_code, FIRST_LENDABLE); code <= max_code; ++code) {
        bool none = true;
        for (int i = 0; i < XkbKeyNumSyms(&k, code) && none; ++i) {
            none = XkbKeySymsPtr(&k, code)[i] == NoSymbol;
        }
        any_free = any_free || none;
        const bool still_lent = lent(code);
        if (none || still_lent) {
            map.lendable_.push_back(Lendable{static_cast<KeyCode>(code), {}, still_lent});
        }
    }
    if (any_free) return map;

    // Nothing is free: lend keys nothing needs, each with its mapping to give back.
    std::vector<bool> needed(256, false);
    for (const KeyCode code : map.vocabulary_) needed[code] = true;
    int per_code = 0;
    KeySym* core = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                       max_code - min_code + 1, &per_code);
    if (core == nullptr || per_code <= 0) {
        if (core != nullptr) XFree(core);
        return map;
    }
    for (int code = max_code; code >= FIRST_LENDABLE && code >= min_code; --code) {
        if (map.lendable_.size() >= MAX_BORROWED_MAPPED) break;
        if (needed[code] || types_char[code] || k.map->modmap[code] != 0 || lent(code)) continue;
        const KeySym* row = core + (code - min_code) * per_code;
        map.lendable_.push_back(
            Lendable{static_cast<KeyCode>(code), std::vector<KeySym>(row, row + per_code)});
    }
    XFree(core);
    return map;
}

KeyCode Keymap::modifier_code(std::uint8_t modifier) const {
    return code_of(MODIFIER_KEYS[modifier]);
}

std::optional<KeyStroke> Keymap::stroke_of(char32_t c, std::uint8_t group) const {
    if (group < strokes_.size()) {
        const auto found = strokes_[group].find(c);
        if (found != strokes_[group].end()) return found->second;
    }
    // Only the keyboard's own groups: a group beyond them is locked only while slots have four.
    for (int g = 0; g < groups_; ++g) {
        const auto found = strokes_[g].find(c);
        if (found != strokes_[g].end()) return found->second;
    }
    return std::nullopt;
}

Keymap Keymap::of(const std::array<KeyCode, KEY_COUNT>& positions,
                  const std::vector<std::pair<char32_t, KeyStroke>>& strokes, int groups,
                  std::vector<Lendable> lendable, SlotShape shape) {
    Keymap map;
    map.shape_ = shape;
    map.vocabulary_ = positions;
    map.vocabulary_empty_ = false;
    map.groups_ = groups;
    for (const auto& [c, stroke] : strokes) map.strokes_[stroke.group % 4].emplace(c, stroke);
    map.lendable_ = std::move(lendable);
    return map;
}

}  // namespace zv::x11
