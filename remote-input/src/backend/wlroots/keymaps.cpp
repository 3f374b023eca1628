#include "keymaps.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <future>
#include <system_error>
#include <cstdlib>

#include "virtual-keyboard-unstable-v1-client.h"
#include "zv/whole_write.h"

namespace zv::wlroots {
namespace {

// clang-format off
constexpr std::array<std::uint32_t, KEY_COUNT> VOCABULARY = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
    KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11,
    KEY_F12,
    KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_LEFTMETA,
    KEY_SPACE, KEY_ENTER, KEY_TAB, KEY_BACKSPACE, KEY_ESC,
    KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT,
    KEY_HOME, KEY_END, KEY_PAGEUP, KEY_PAGEDOWN, KEY_DELETE, KEY_INSERT, KEY_SYSRQ, KEY_CAPSLOCK,
};
// clang-format on

constexpr std::array<std::uint32_t, MODIFIER_COUNT> MODIFIERS = {KEY_LEFTCTRL, KEY_LEFTALT,
                                                                 KEY_LEFTSHIFT, KEY_LEFTMETA};

constexpr std::uint32_t KEYSYM_RETURN = 0xff0d;
constexpr std::uint32_t KEYSYM_TAB = 0xff09;

UsKeymap build_us_keymap() {
    UsKeymap us;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return us;
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) {
        if (char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
            us.text = text;
            std::free(text);
        }
        const auto mask = [&](const char* name) -> std::uint32_t {
            const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
            return index == XKB_MOD_INVALID ? 0 : (std::uint32_t{1} << index);
        };
        us.shift = mask(XKB_MOD_NAME_SHIFT);
        us.ctrl = mask(XKB_MOD_NAME_CTRL);
        us.alt = mask(XKB_MOD_NAME_ALT);
        us.logo = mask(XKB_MOD_NAME_LOGO);
        us.caps = mask(XKB_MOD_NAME_CAPS);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return us;
}

}  // namespace

std::uint32_t evdev_of(Key key) {
    return VOCABULARY[key_position(key)];
}

std::uint32_t modifier_evdev(std::uint8_t modifier) {
    return MODIFIERS[modifier];
}

namespace {

// The one compile of the process: on a thread of its own once started, else on the caller's.
// The thread keeps the process's priority: the first key and the exit wait for it, and a
// thread at a lower one is starved on a busy machine (seconds under a load of 15 busy loops).
std::shared_future<UsKeymap>& us_compile() {
    static std::shared_future<UsKeymap> COMPILE = [] {
        try {
            return std::async(std::launch::async, build_us_keymap).share();
        } catch (const std::system_error&) {
            return std::async(std::launch::deferred, build_us_keymap).share();
        }
    }();
    return COMPILE;
}

}  // namespace

void start_us_keymap() {
    (void)us_compile();
}

bool us_keymap_ready() {
    return us_compile().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

const UsKeymap& us_keymap() {
    return us_compile().get();
}

std::optional<std::uint32_t> keysym_of_char(char32_t c) {
    if (c == U'\r' || c == U'\n') return KEYSYM_RETURN;
    if (c == U'\t') return KEYSYM_TAB;
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return std::nullopt;
    const xkb_keysym_t sym = xkb_utf32_to_keysym(c);
    return sym != XKB_KEY_NoSymbol ? sym : 0x01000000u + c;
}

std::string text_keymap(const std::vector<std::uint32_t>& keysyms) {
    std::string keycodes;
    std::string symbols;
    for (std::size_t i = 0; i < keysyms.size() && i < MAX_TEXT_KEYS; ++i) {
        const std::string name = "<T" + std::to_string(i + 1) + ">";
        keycodes += "    " + name + " = " + std::to_string(i + 9) + ";\n";
        char sym[64] = {};
        if (xkb_keysym_get_name(keysyms[i], sym, sizeof sym) <= 0) continue;
        symbols += "    key " + name + " { type = \"ONE_LEVEL\", symbols[Group1] = [ " +
                   std::string(sym) + " ] };\n";
    }
    // An X server under the compositor (Xwayland) takes a keymap only with key names, types,
    // compatibility, symbols and virtual modifiers all present, and types with the US keymap
    // otherwise: a named virtual modifier and one interpretation make the two it would lack.
    return "xkb_keymap {\n"
           "  xkb_keycodes \"zv-text\" {\n    minimum = 8;\n    maximum = 255;\n" +
           keycodes +
           "  };\n"
           "  xkb_types \"zv-text\" {\n"
           "    virtual_modifiers NumLock;\n"
           "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
           "  };\n"
           "  xkb_compatibility \"zv-text\" {\n"
           "    interpret Any+AnyOf(all) { action = NoAction(); };\n"
           "  };\n"
           "  xkb_symbols \"zv-text\" {\n" +
           symbols +
           "  };\n"
           "};\n";
}

bool upload_keymap(zwp_virtual_keyboard_v1* keyboard, std::string_view text) {
    const int fd = ::memfd_create("zv-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    // The compositor maps size bytes and reads a NUL-terminated text.
    const std::string body = std::string(text) + '\0';
    const bool written = write_all(fd, body.data(), body.size()) == 0;
    if (written) {
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(body.size()));
    }
    ::close(fd);
    return written;
}

}  // namespace zv::wlroots
