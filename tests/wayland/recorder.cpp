#include "recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "xdg-shell-client.h"

namespace zv::wltest {

struct Recorder::State {
    Recorder* owner = nullptr;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_seat* seat = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xsurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    int buffer_width = 0;
    int buffer_height = 0;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_callback* pointer_sync = nullptr;  // answers when the compositor knows the pointer
    wl_callback* size_sync = nullptr;     // answers when the compositor has the new buffer
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* xstate = nullptr;
    int configured_width = 0;
    int configured_height = 0;
    bool configured = false;
    int discrete[2] = {0, 0};

    ~State() {
        if (pointer_sync) wl_callback_destroy(pointer_sync);
        if (size_sync) wl_callback_destroy(size_sync);
        if (pointer) wl_pointer_release(pointer);
        if (keyboard) wl_keyboard_release(keyboard);
        if (buffer) wl_buffer_destroy(buffer);
        if (toplevel) xdg_toplevel_destroy(toplevel);
        if (xsurface) xdg_surface_destroy(xsurface);
        if (surface) wl_surface_destroy(surface);
        if (seat) wl_seat_release(seat);
        if (wm_base) xdg_wm_base_destroy(wm_base);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        if (xstate) xkb_state_unref(xstate);
        if (keymap) xkb_keymap_unref(keymap);
        if (xkb) xkb_context_unref(xkb);
        if (display) wl_display_disconnect(display);
    }

    unsigned mods() const {
        if (!xstate) return 0;
        unsigned bits = 0;
        const auto on = [&](const char* name) {
            return xkb_state_mod_name_is_active(xstate, name, XKB_STATE_MODS_EFFECTIVE) > 0;
        };
        if (on(XKB_MOD_NAME_SHIFT)) bits |= SHIFT;
        if (on(XKB_MOD_NAME_CTRL)) bits |= CTRL;
        if (on(XKB_MOD_NAME_ALT)) bits |= ALT;
        if (on(XKB_MOD_NAME_LOGO)) bits |= LOGO;
        if (on(XKB_MOD_NAME_CAPS)) bits |= CAPS;
        return bits;
    }
};

// Reaches the recorder's private parts from the C callbacks.
struct RecorderAccess {
    static void push(Recorder& r, Event event) {
        event.at = std::chrono::steady_clock::now();
        const std::string text = event.kind == Event::Kind::KeyDown ? event.text : std::string();
        r.log_.add(std::move(event), text);
    }
    static void set_ready(Recorder& r, const bool* pointer, const bool* keyboard) {
        r.log_.update([&] {
            if (pointer) r.pointer_ready_ = *pointer;
            if (keyboard) r.keyboard_ready_ = *keyboard;
        });
    }
    static void add_keymap(Recorder& r) {
        r.log_.update([&] { ++r.keymaps_; });
    }
    static void set_size(Recorder& r, int width, int height) {
        r.log_.update([&] {
            r.width_ = width;
            r.height_ = height;
        });
    }
};

namespace {

using State = Recorder::State;

bool draw(State& s, int width, int height) {
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = ::memfd_create("zv-recorder", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return false;
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    auto* pixels = static_cast<std::uint32_t*>(map);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] =
                bottom ? (right ? BOTTOM_RIGHT : BOTTOM_LEFT) : (right ? TOP_RIGHT : TOP_LEFT);
        }
    }
    ::munmap(map, size);
    wl_shm_pool* pool = wl_shm_create_pool(s.shm, fd, static_cast<int32_t>(size));
    ::close(fd);
    if (s.buffer) wl_buffer_destroy(s.buffer);
    s.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    s.buffer_width = width;
    s.buffer_height = height;
    wl_surface_attach(s.surface, s.buffer, 0, 0);
    wl_surface_damage_buffer(s.surface, 0, 0, width, height);
    return true;
}

// --- pointer ---

void pointer_enter(void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    auto& s = *static_cast<State*>(data);
    Event e;
    e.kind = Event::Kind::Enter;
    e.x = wl_fixed_to_double(x);
    e.y = wl_fixed_to_double(y);
    RecorderAccess::push(*s.owner, e);
}
void pointer_leave(void* data, wl_pointer*, uint32_t, wl_surface*) {
    Event e;
    e.kind = Event::Kind::Leave;
    RecorderAccess::push(*static_cast<State*>(data)->owner, e);
}
void pointer_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    Event e;
    e.kind = Event::Kind::Motion;
    e.x = wl_fixed_to_double(x);
    e.y = wl_fixed_to_double(y);
    RecorderAccess::push(*static_cast<State*>(data)->owner, e);
}
void pointer_button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    Event e;
    e.kind = Event::Kind::Button;
    e.code = button;
    e.pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
    RecorderAccess::push(*static_cast<State*>(data)->owner, e);
}
void pointer_axis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
    auto& s = *static_cast<State*>(data);
    Event e;
    e.kind = Event::Kind::Axis;
    e.code = axis;
    e.value = wl_fixed_to_double(value);
    if (axis < 2) {
        e.discrete = s.discrete[axis];
        s.discrete[axis] = 0;
    }
    RecorderAccess::push(*s.owner, e);
}
void pointer_frame(void* data, wl_pointer*) {
    auto& s = *static_cast<State*>(data);
    s.discrete[0] = s.discrete[1] = 0;
}
void pointer_axis_source(void*, wl_pointer*, uint32_t) {}
void pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointer_axis_discrete(void* data, wl_pointer*, uint32_t axis, int32_t discrete) {
    auto& s = *static_cast<State*>(data);
    if (axis < 2) s.discrete[axis] = discrete;
}

const wl_pointer_listener POINTER = {
    pointer_enter, pointer_leave,       pointer_motion,    pointer_button,        pointer_axis,
    pointer_frame, pointer_axis_source, pointer_axis_stop, pointer_axis_discrete, nullptr,
};

// --- keyboard ---

void keyboard_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto& s = *static_cast<State*>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        ::close(fd);
        return;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(
        s.xkb, static_cast<const char*>(map), ::strnlen(static_cast<const char*>(map), size),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(map, size);
    if (!keymap) return;
    if (s.xstate) xkb_state_unref(s.xstate);
    if (s.keymap) xkb_keymap_unref(s.keymap);
    s.keymap = keymap;
    s.xstate = xkb_state_new(keymap);
    RecorderAccess::add_keymap(*s.owner);
}
void keyboard_enter(void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
    auto& s = *static_cast<State*>(data);
    const bool ready = s.xstate != nullptr;
    RecorderAccess::set_ready(*s.owner, nullptr, &ready);
}
void keyboard_leave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
    const bool ready = false;
    RecorderAccess::set_ready(*static_cast<State*>(data)->owner, nullptr, &ready);
}
void keyboard_key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto& s = *static_cast<State*>(data);
    Event e;
    e.kind = state == WL_KEYBOARD_KEY_STATE_PRESSED ? Event::Kind::KeyDown : Event::Kind::KeyUp;
    e.code = key;
    e.mods = s.mods();
    if (s.xstate) {
        e.keysym = xkb_state_key_get_one_sym(s.xstate, key + 8);
        if (e.kind == Event::Kind::KeyDown) {
            char text[64] = {};
            xkb_state_key_get_utf8(s.xstate, key + 8, text, sizeof text);
            e.text = text;
        }
    }
    RecorderAccess::push(*s.owner, e);
}
void keyboard_modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                        uint32_t locked, uint32_t group) {
    auto& s = *static_cast<State*>(data);
    if (!s.xstate) return;
    xkb_state_update_mask(s.xstate, depressed, latched, locked, 0, 0, group);
    Event e;
    e.kind = Event::Kind::Modifiers;
    e.mods = s.mods();
    RecorderAccess::push(*s.owner, e);
}
void keyboard_repeat(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener KEYBOARD = {
    keyboard_keymap, keyboard_enter,     keyboard_leave,
    keyboard_key,    keyboard_modifiers, keyboard_repeat,
};

// --- seat ---

void pointer_known(void* data, wl_callback* callback, uint32_t) {
    wl_callback_destroy(callback);
    auto& s = *static_cast<State*>(data);
    s.pointer_sync = nullptr;
    const bool ready = s.pointer != nullptr;
    RecorderAccess::set_ready(*s.owner, &ready, nullptr);
}
const wl_callback_listener POINTER_KNOWN = {pointer_known};

// Old devices go inert when the seat's capabilities change: make new ones every time.
void seat_capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto& s = *static_cast<State*>(data);
    if (s.pointer) wl_pointer_release(s.pointer);
    s.pointer = nullptr;
    if (s.keyboard) wl_keyboard_release(s.keyboard);
    s.keyboard = nullptr;
    if (s.pointer_sync) wl_callback_destroy(s.pointer_sync);
    s.pointer_sync = nullptr;
    const bool ready = false;
    RecorderAccess::set_ready(*s.owner, &ready, &ready);
    if (caps & WL_SEAT_CAPABILITY_POINTER) {
        s.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(s.pointer, &POINTER, &s);
        s.pointer_sync = wl_display_sync(s.display);
        wl_callback_add_listener(s.pointer_sync, &POINTER_KNOWN, &s);
    }
    if (caps & WL_SEAT_CAPABILITY_KEYBOARD) {
        s.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s.keyboard, &KEYBOARD, &s);
    }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener SEAT = {seat_capabilities, seat_name};

// --- shell ---

void wm_ping(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener WM_BASE = {wm_ping};

void toplevel_configure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto& s = *static_cast<State*>(data);
    s.configured_width = width;
    s.configured_height = height;
}
void toplevel_close(void*, xdg_toplevel*) {}
const xdg_toplevel_listener TOPLEVEL = {toplevel_configure, toplevel_close, nullptr, nullptr};

void size_known(void* data, wl_callback* callback, uint32_t) {
    wl_callback_destroy(callback);
    auto& s = *static_cast<State*>(data);
    s.size_sync = nullptr;
    RecorderAccess::set_size(*s.owner, s.buffer_width, s.buffer_height);
}
const wl_callback_listener SIZE_KNOWN = {size_known};

// The new size counts once the compositor has taken the buffer drawn for it: until then it
// still places the old one, and pointer events come in that one's coordinates.
void surface_configure(void* data, xdg_surface* surface, uint32_t serial) {
    auto& s = *static_cast<State*>(data);
    xdg_surface_ack_configure(surface, serial);
    const int width = s.configured_width > 0 ? s.configured_width : 1280;
    const int height = s.configured_height > 0 ? s.configured_height : 720;
    if (!s.buffer || width != s.buffer_width || height != s.buffer_height) draw(s, width, height);
    wl_surface_commit(s.surface);
    s.configured = true;
    if (s.size_sync) wl_callback_destroy(s.size_sync);
    s.size_sync = wl_display_sync(s.display);
    wl_callback_add_listener(s.size_sync, &SIZE_KNOWN, &s);
}
const xdg_surface_listener XSURFACE = {surface_configure};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
    auto& s = *static_cast<State*>(data);
    const std::string_view which(interface);
    if (which == wl_compositor_interface.name) {
        s.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (which == wl_shm_interface.name) {
        s.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == xdg_wm_base_interface.name) {
        s.wm_base =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(s.wm_base, &WM_BASE, &s);
    } else if (which == wl_seat_interface.name && !s.seat && version >= 5) {
        s.seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, version < 7 ? version : 7));
        wl_seat_add_listener(s.seat, &SEAT, &s);
    }
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY = {global, global_remove};

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

std::string describe(const Event& e) {
    std::ostringstream out;
    switch (e.kind) {
        case Event::Kind::Enter:
            out << "enter " << e.x << "," << e.y;
            break;
        case Event::Kind::Leave:
            out << "leave";
            break;
        case Event::Kind::Motion:
            out << "motion " << e.x << "," << e.y;
            break;
        case Event::Kind::Button:
            out << "button " << e.code << (e.pressed ? " down" : " up");
            break;
        case Event::Kind::Axis:
            out << "axis " << e.code << " " << e.value << " discrete " << e.discrete;
            break;
        case Event::Kind::KeyDown:
        case Event::Kind::KeyUp:
            out << (e.kind == Event::Kind::KeyDown ? "key down " : "key up ") << e.code << " sym 0x"
                << std::hex << e.keysym << std::dec << " mods " << e.mods << " text '" << e.text
                << "'";
            break;
        case Event::Kind::Modifiers:
            out << "modifiers " << e.mods;
            break;
    }
    return out.str();
}

std::unique_ptr<Recorder> Recorder::start(const std::string& display, std::string* error) {
    std::unique_ptr<Recorder> r(new Recorder());
    r->state_ = std::make_unique<State>();
    State& s = *r->state_;
    s.owner = r.get();
    s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    s.display = wl_display_connect(display.c_str());
    if (!s.display || !s.xkb) {
        set_error(error, "recorder: cannot connect to " + display);
        return nullptr;
    }
    s.registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(s.registry, &REGISTRY, &s);
    if (wl_display_roundtrip(s.display) < 0 || !s.compositor || !s.shm || !s.wm_base || !s.seat) {
        set_error(error, "recorder: the compositor lacks a global the recorder needs");
        return nullptr;
    }
    s.surface = wl_compositor_create_surface(s.compositor);
    s.xsurface = xdg_wm_base_get_xdg_surface(s.wm_base, s.surface);
    xdg_surface_add_listener(s.xsurface, &XSURFACE, &s);
    s.toplevel = xdg_surface_get_toplevel(s.xsurface);
    xdg_toplevel_add_listener(s.toplevel, &TOPLEVEL, &s);
    xdg_toplevel_set_title(s.toplevel, "zv-recorder");
    xdg_toplevel_set_app_id(s.toplevel, "zv-recorder");
    xdg_toplevel_set_fullscreen(s.toplevel, nullptr);
    wl_surface_commit(s.surface);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.configured && std::chrono::steady_clock::now() < deadline) {
        if (wl_display_roundtrip(s.display) < 0) break;
    }
    if (!s.configured || wl_display_roundtrip(s.display) < 0) {
        set_error(error, "recorder: the window was never configured");
        return nullptr;
    }
    if (::pipe2(r->wake_, O_CLOEXEC) != 0) {
        set_error(error, std::string("pipe: ") + std::strerror(errno));
        return nullptr;
    }
    r->thread_ = std::thread([raw = r.get()] { raw->run(); });
    return r;
}

namespace {

// What the test's thread tells the recorder's: a byte on the wake pipe.
constexpr char STOP = 1;
constexpr char PAUSE = 'p';
constexpr char RESUME = 'r';

}  // namespace

void Recorder::tell(char what) {
    if (::write(wake_[1], &what, 1) < 0) {
        // The pipe holds far more bytes than a test ever sends.
    }
}

Recorder::~Recorder() {
    if (thread_.joinable()) {
        tell(STOP);
        thread_.join();
    }
    state_.reset();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void Recorder::pause_reading(bool paused) {
    tell(paused ? PAUSE : RESUME);
}

bool Recorder::lost() const {
    return log_.read([this] { return lost_; });
}

void Recorder::run() {
    wl_display* display = state_->display;
    const auto end = [&] { log_.update([&] { lost_ = wl_display_get_error(display) != 0; }); };
    bool paused = false;
    for (;;) {
        if (paused) {
            pollfd wake{wake_[0], POLLIN, 0};
            if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return;
            char what = 0;
            if (::read(wake_[0], &what, 1) == 1) {
                if (what == STOP) return;
                paused = what == PAUSE;
            }
            continue;
        }
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return end();
        }
        wl_display_flush(display);
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            return;
        }
        if (fds[1].revents) {
            wl_display_cancel_read(display);
            char what = 0;
            if (::read(wake_[0], &what, 1) != 1 || what == STOP) return;
            paused = what == PAUSE;
            continue;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display) < 0) return end();
        } else {
            wl_display_cancel_read(display);
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                log_.update([&] { lost_ = true; });
                return;
            }
        }
        if (wl_display_dispatch_pending(display) < 0) return end();
    }
}

bool Recorder::wait_for_keyboard(std::chrono::milliseconds timeout) const {
    return log_.wait_until([this] { return keyboard_ready_; }, timeout);
}

bool Recorder::wait_for_pointer(std::chrono::milliseconds timeout) const {
    return log_.wait_until([this] { return pointer_ready_; }, timeout);
}

int Recorder::width() const {
    return log_.read([this] { return width_; });
}

int Recorder::height() const {
    return log_.read([this] { return height_; });
}

std::size_t Recorder::keymaps() const {
    return log_.read([this] { return keymaps_; });
}

}  // namespace zv::wltest
