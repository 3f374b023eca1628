#include "bare_input.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace zv::wltest {

struct BareInput::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_output* output = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    ~State() {
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointers) zwlr_virtual_pointer_manager_v1_destroy(pointers);
        if (keyboards) zwp_virtual_keyboard_manager_v1_destroy(keyboards);
        if (output) wl_output_release(output);
        if (seat) wl_seat_release(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_roundtrip(display);
            wl_display_disconnect(display);
        }
    }
};

namespace {

std::uint32_t now_ms() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
    auto& s = *static_cast<BareInput::State*>(data);
    const std::string_view which(interface);
    if (which == wl_seat_interface.name && !s.seat && version >= 5) {
        s.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
    } else if (which == wl_output_interface.name && !s.output && version >= 3) {
        s.output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 3));
    } else if (which == zwlr_virtual_pointer_manager_v1_interface.name && version >= 2) {
        s.pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 2));
    } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
        s.keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY = {global, global_remove};

bool upload_keymap(zwp_virtual_keyboard_v1* keyboard, const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("zv-bare-keymap", MFD_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
    if (ok) {
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

bool upload_us_keymap(zwp_virtual_keyboard_v1* keyboard) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return false;
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    const bool ok = text != nullptr && upload_keymap(keyboard, text);
    std::free(text);
    if (keymap) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return ok;
}

}  // namespace

std::unique_ptr<BareInput> BareInput::start(const std::string& display, std::string* error) {
    std::unique_ptr<BareInput> b(new BareInput());
    b->state_ = std::make_unique<State>();
    State& s = *b->state_;
    s.display = wl_display_connect(display.c_str());
    if (!s.display) {
        if (error) *error = "bare input: cannot connect to " + display;
        return nullptr;
    }
    s.registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(s.registry, &REGISTRY, &s);
    if (wl_display_roundtrip(s.display) < 0 || !s.seat || !s.output || !s.pointers ||
        !s.keyboards) {
        if (error) *error = "bare input: the compositor lacks the virtual input protocols";
        return nullptr;
    }
    s.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
        s.pointers, s.seat, s.output);
    s.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s.keyboards, s.seat);
    if (!upload_us_keymap(s.keyboard) || wl_display_roundtrip(s.display) < 0) {
        if (error) *error = "bare input: the keymap could not be given";
        return nullptr;
    }
    return b;
}

BareInput::~BareInput() = default;

void BareInput::move(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
    zwlr_virtual_pointer_v1_motion_absolute(state_->pointer, now_ms(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(state_->pointer);
}

void BareInput::button(std::uint32_t code, bool pressed) {
    zwlr_virtual_pointer_v1_button(state_->pointer, now_ms(), code,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(state_->pointer);
}

void BareInput::key(std::uint32_t evdev, bool pressed) {
    zwp_virtual_keyboard_v1_key(state_->keyboard, now_ms(), evdev,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                        : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void BareInput::modifiers(std::uint32_t depressed, std::uint32_t locked) {
    zwp_virtual_keyboard_v1_modifiers(state_->keyboard, depressed, 0, locked, 0);
}

bool BareInput::keymap(const std::string& text) {
    return upload_keymap(state_->keyboard, text.c_str());
}

bool BareInput::flush() { return wl_display_flush(state_->display) >= 0; }

bool BareInput::roundtrip() { return wl_display_roundtrip(state_->display) >= 0; }

}  // namespace zv::wltest
