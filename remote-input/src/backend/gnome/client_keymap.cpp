#include "client_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>

namespace zv::gnome {
namespace {

constexpr std::chrono::milliseconds WAIT_LIMIT{2000};
constexpr std::uint32_t XKB_OFFSET = 8;

// The keysyms of modifier keys a level may need, tried in this order.
constexpr std::uint32_t MODIFIER_KEYSYMS[] = {XKB_KEY_Shift_L, XKB_KEY_ISO_Level3_Shift,
                                              XKB_KEY_ISO_Level5_Shift};

struct ModifierKey {
    std::uint32_t code = 0;  // evdev
    xkb_mod_mask_t mask = 0;
};

}  // namespace

StrokeTable StrokeTable::from_text(const std::string& text) {
    StrokeTable table;
    xkb_context* context = xkb_context_new(
        xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context == nullptr) return table;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(
        context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (keymap == nullptr) return table;
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);

    // The modifier keys and the modifiers each one sets, as a scratch state sees them.
    std::vector<ModifierKey> modifier_keys;
    for (const std::uint32_t wanted : MODIFIER_KEYSYMS) {
        for (xkb_keycode_t kc = min; kc <= max && kc >= XKB_OFFSET; ++kc) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, kc, 0, 0, &syms) < 1 || syms[0] != wanted)
                continue;
            xkb_state* state = xkb_state_new(keymap);
            if (state == nullptr) break;
            xkb_state_update_key(state, kc, XKB_KEY_DOWN);
            const xkb_mod_mask_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
            xkb_state_unref(state);
            if (mask != 0) modifier_keys.push_back({kc - XKB_OFFSET, mask});
            break;
        }
    }
    // The modifier keys whose masks together make `mask` exactly, if any.
    const auto keys_for = [&](xkb_mod_mask_t mask) -> std::optional<std::vector<std::uint32_t>> {
        const std::size_t n = modifier_keys.size();
        for (std::size_t subset = 0; subset < (std::size_t(1) << n); ++subset) {
            xkb_mod_mask_t made = 0;
            std::vector<std::uint32_t> codes;
            for (std::size_t i = 0; i < n; ++i) {
                if ((subset >> i) & 1) {
                    made |= modifier_keys[i].mask;
                    codes.push_back(modifier_keys[i].code);
                }
            }
            if (made == mask) return codes;
        }
        return std::nullopt;
    };

    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
        if (kc < XKB_OFFSET) continue;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms) != 1) continue;
            xkb_mod_mask_t masks[16];
            const std::size_t count =
                xkb_keymap_key_get_mods_for_level(keymap, kc, 0, level, masks, 16);
            for (std::size_t i = 0; i < count; ++i) {
                std::optional<std::vector<std::uint32_t>> modifiers = keys_for(masks[i]);
                if (!modifiers) continue;
                // The stroke with the fewest modifier keys wins; among equals, the lowest key.
                const auto found = table.strokes_.find(syms[0]);
                if (found == table.strokes_.end() ||
                    found->second.modifiers.size() > modifiers->size()) {
                    table.strokes_[syms[0]] = KeyStroke{std::move(*modifiers), kc - XKB_OFFSET};
                }
                break;
            }
        }
    }
    xkb_keymap_unref(keymap);
    return table;
}

std::optional<KeyStroke> StrokeTable::stroke_of(std::uint32_t keysym) const {
    const auto found = strokes_.find(keysym);
    if (found == strokes_.end()) return std::nullopt;
    return found->second;
}

namespace {

void keymap_event(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    static_cast<ClientKeymap*>(data)->on_keymap(format, fd, size);
}
void enter_event(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave_event(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key_event(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers_event(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t, std::uint32_t) {}
void repeat_event(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener KEYBOARD_LISTENER = {keymap_event, enter_event,     leave_event,
                                                key_event,    modifiers_event, repeat_event};

void seat_capabilities(void* data, wl_seat*, std::uint32_t caps) {
    static_cast<ClientKeymap*>(data)->on_capabilities(caps);
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener SEAT_LISTENER = {seat_capabilities, seat_name};

void registry_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    static_cast<ClientKeymap*>(data)->on_global(name, interface, version);
}
void registry_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {registry_global, registry_remove};

void done_event(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}
const wl_callback_listener DONE_LISTENER = {done_event};

}  // namespace

void ClientKeymap::on_global(std::uint32_t name, const char* interface, std::uint32_t version) {
    if (seat_ != nullptr || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry_, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(seat_, &SEAT_LISTENER, this);
}

void ClientKeymap::on_capabilities(std::uint32_t caps) {
    if (keyboard_ != nullptr || (caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return;
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &KEYBOARD_LISTENER, this);
}

void ClientKeymap::on_keymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The size counts the terminating NUL.
            const char* text = static_cast<const char*>(map);
            table_ = StrokeTable::from_text(std::string(text, strnlen(text, size)));
            have_keymap_ = true;
            munmap(map, size);
        }
    }
    close(fd);
}

std::unique_ptr<ClientKeymap> ClientKeymap::open(const std::string& display_name) {
    std::unique_ptr<ClientKeymap> client(new ClientKeymap());
    client->display_ = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
    if (client->display_ == nullptr) return nullptr;
    client->registry_ = wl_display_get_registry(client->display_);
    wl_registry_add_listener(client->registry_, &REGISTRY_LISTENER, client.get());
    // The seat, its capabilities, the keyboard's keymap: one round trip each.
    for (int i = 0; i < 3 && !client->have_keymap_; ++i) {
        if (!client->roundtrip()) return nullptr;
    }
    if (!client->have_keymap_) return nullptr;
    return client;
}

ClientKeymap::~ClientKeymap() {
    if (keyboard_) wl_keyboard_release(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

bool ClientKeymap::roundtrip() {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &DONE_LISTENER, &done);
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    bool ok = true;
    while (!done) {
        if (wl_display_dispatch_pending(display_) < 0 || wl_display_flush(display_) < 0) {
            ok = false;
            break;
        }
        if (done) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ok = false;
            break;
        }
        if (wl_display_prepare_read(display_) != 0) continue;
        pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&pfd, 1, int(left.count())) <= 0) {
            wl_display_cancel_read(display_);
            continue;
        }
        if (wl_display_read_events(display_) < 0) {
            ok = false;
            break;
        }
    }
    wl_callback_destroy(callback);
    return ok;
}

bool ClientKeymap::refresh() {
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0) {
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

}  // namespace zv::gnome
