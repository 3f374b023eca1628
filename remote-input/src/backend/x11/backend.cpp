// Construction, the connection's life, the permission query, the lock and the self-test.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "devices.h"
#include "service/backends.h"
#include "x11_backend.h"
#include "xtest.h"

namespace zv {

std::unique_ptr<InputBackend> make_x11_backend_for(std::string display_name,
                                                   InputState::Clock clock,
                                                   std::chrono::milliseconds text_settle,
                                                   std::shared_ptr<HotkeyFlag> hotkey) {
    return std::make_unique<x11::X11Backend>(std::move(display_name), std::move(clock), text_settle,
                                             std::move(hotkey));
}

std::unique_ptr<InputBackend> make_x11_backend(std::shared_ptr<HotkeyFlag> hotkey) {
    return make_x11_backend_for({}, {}, X11_TEXT_SETTLE, std::move(hotkey));
}

namespace x11 {

X11Backend::X11Backend(std::string display_name, InputState::Clock clock,
                       std::chrono::milliseconds text_settle, std::shared_ptr<HotkeyFlag> hotkey)
    : display_name_(std::move(display_name)),
      hotkey_(std::move(hotkey)),
      lock_(hotkey_),
      state_(std::move(clock)),
      text_pace_{text_settle, TEXT_PACE.per_press},
      slots_(text_pace_) {
    if (display_name_.empty()) {
        if (const char* env = std::getenv("DISPLAY")) display_name_ = env;
    }
}

X11Backend::Call::Call(X11Backend& backend) : backend_(backend) {
    if (backend_.calls_++ > 0) return;
    backend_.call_end_ = SteadyClock::now() + CONNECT_DEADLINE;
    if (backend_.connection_) backend_.connection_->arm(backend_.call_end_);
}

X11Backend::Call::~Call() {
    if (--backend_.calls_ > 0) return;
    if (backend_.connection_) backend_.connection_->disarm();
}

void X11Backend::drop_connection() {
    // A server that kept a call waiting past its deadline keeps the next ones from waiting.
    if (connection_ && connection_->stalled()) retry_after_ = SteadyClock::now() + SILENT_RETRY;
    connection_.reset();
    unflushed_ = false;
    looked_this_batch_ = false;
    ++generation_;
    typing_ = TypingState{};
    typing_text_ = false;
    keymap_ = Keymap{};
    slots_.reset({});
    text_keyboard_.reset();
    held_codes_.fill(0);
    repeat_suppressed_.fill(false);
    // What the helper held was held on that server; a new one holds nothing.
    (void)state_.drain_buttons();
    buttons_down_ = 0;
    (void)state_.drain_pressed();
    state_.set_modifiers_silent(0);
}

Display* X11Backend::ready(bool keyboard) {
    if (connection_ && connection_->broken()) drop_connection();
    if (!connection_) {
        // A display that let the last attempt run into the deadline is not waited on again
        // at once: every request would wait as long.
        if (SteadyClock::now() < retry_after_) return nullptr;
        bool timed_out = false;
        // Within the deadline of the call that needs it.
        const auto left =
            calls_ > 0
                ? std::chrono::ceil<std::chrono::milliseconds>(call_end_ - SteadyClock::now())
                : CONNECT_DEADLINE;
        if (left.count() <= 0) return nullptr;
        connection_ = Connection::open(display_name_, nullptr, &timed_out,
                                       std::min<std::chrono::milliseconds>(left, CONNECT_DEADLINE));
        if (!connection_) {
            if (timed_out) retry_after_ = SteadyClock::now() + SILENT_RETRY;
            return nullptr;
        }
        if (calls_ > 0) connection_->arm(call_end_);
        Display* display = connection_->display();
        keymap_ = Keymap::read(display);
        slots_.reset(keymap_.lendable(), keymap_.slot_shape().levels);
        text_keyboard_ = std::make_unique<XTextKeyboard>(display);
        keymap_stale_ = false;
        // A helper before this one may have died holding keys, with their repeat turned off.
        restore_repeats_left_off(display);
        release_xtest_devices(display);
        XKeyboardState keyboard{};
        XGetKeyboardControl(display, &keyboard);
        std::copy(std::begin(keyboard.auto_repeats), std::end(keyboard.auto_repeats),
                  auto_repeats_.begin());
        int opcode = 0;
        int first_event = 0;
        int first_error = 0;
        xkb_opcode_ = XQueryExtension(display, "XKEYBOARD", &opcode, &first_event, &first_error)
                          ? static_cast<std::uint8_t>(opcode)
                          : 0;
        // A server that came back while a session wants the lock is locked at once.
        if (lock_.engaged()) lock_.retry();
        // Maybe another server, or the same one with other displays: requests are placed on
        // the displays it has.
        displays_ = read_displays(display);
        reconnected_ = true;
    }
    Display* display = connection_->display();
    if (keyboard && !looked_this_batch_) {
        handle_events(display);
        // A batch is handled back to back: a keymap change meanwhile is as concurrent with
        // the rest of the burst as with its start.
        looked_this_batch_ = batch_writes_;
    }
    if (connection_->broken()) {
        drop_connection();
        return nullptr;
    }
    return display;
}

void X11Backend::handle_events(Display* display, bool look_in_queue) {
    // Nothing is selected on this connection, but every client receives MappingNotify, our own
    // remaps included; left unread they would pile up in Xlib's queue. The socket is read only
    // when it has something: a request costs no read of its own.
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    const bool has_input = ::poll(&readable, 1, 0) > 0;
    // The server closed its end: nothing more will come, and the next write would fail.
    if (has_input && (readable.revents & (POLLHUP | POLLERR)) != 0) {
        connection_->note_hangup();
        return;
    }
    // A flush reads whatever has come meanwhile into xcb's queue, where the socket no longer
    // shows it: text and the watchdog's cycle look there too.
    if (has_input || look_in_queue) (void)XEventsQueued(display, QueuedAfterReading);
    while (XEventsQueued(display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == connection_->xkb_event()) {
            const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event);
            if (xkb.xkb_type == XkbNewKeyboardNotify) keymap_stale_ = true;
            continue;
        }
        if (event.type != MappingNotify || event.xmapping.request != MappingKeyboard) continue;
        const bool own =
            event.xmapping.count == 1 && text_keyboard_ &&
            text_keyboard_->take_own(static_cast<KeyCode>(event.xmapping.first_keycode));
        if (!own) keymap_stale_ = true;
    }
    if (keymap_stale_) {
        keymap_ = Keymap::read(display, slots_.borrowed());
        slots_.rebase(keymap_.lendable(), keymap_.slot_shape().levels);
        text_keyboard_->forget_map();
        keymap_stale_ = false;
    }
}

void X11Backend::release_xtest_devices(Display* display) {
    const XTestHeld held = xtest_held(display);
    std::array<bool, 256> own{};
    for (const KeyCode code : held_codes_) {
        if (code != 0) own[code] = true;
    }
    for (int code = 8; code < 256; ++code) {
        if ((held.keys[code / 8] & (1 << (code % 8))) == 0 || own[code]) continue;
        fake_key(display, static_cast<unsigned>(code), false);
    }
    static constexpr std::array<MouseButton, 5> BUTTONS = {MouseButton::Left, MouseButton::Middle,
                                                           MouseButton::Right, MouseButton::X1,
                                                           MouseButton::X2};
    for (unsigned n = 1; n < 32; ++n) {
        if ((held.buttons & (1u << n)) == 0) continue;
        const bool mine = std::any_of(BUTTONS.begin(), BUTTONS.end(), [&](MouseButton b) {
            return button_number(b) == n && holds_button(b);
        });
        if (!mine) fake_button(display, n, false);
    }
}

bool X11Backend::flushed(Display* display, bool xcb_only) {
    // xcb's flush leaves what Xlib has buffered in Xlib's buffer.
    if (xcb_only && batch_writes_) {
        unflushed_ = true;
    } else if (xcb_only) {
        (void)flush(display);
        unflushed_ = false;
    } else {
        XFlush(display);
        unflushed_ = false;
    }
    if (!connection_->broken()) return true;
    drop_connection();
    return false;
}

void X11Backend::batch_writes(bool on) {
    batch_writes_ = on;
    // The last request of a batch writes everything at once, so its status covers the write.
    if (!on) looked_this_batch_ = false;
}

void X11Backend::flush_writes() {
    const Call call(*this);
    looked_this_batch_ = false;
    if (!unflushed_) return;
    unflushed_ = false;
    if (!connection_) return;
    (void)flush(connection_->display());
    if (connection_->broken()) drop_connection();
}

void X11Backend::record_suppressed_repeats(Display* display) {
    std::vector<std::uint8_t> codes;
    for (int code = 8; code < 256; ++code) {
        if (repeat_suppressed_[code]) codes.push_back(static_cast<std::uint8_t>(code));
    }
    // Through xcb, as the repeat changes themselves: a key request stays one xcb write.
    xcb_connection_t* c = XGetXCBConnection(display);
    const auto root = static_cast<xcb_window_t>(connection_->root());
    const auto atom = static_cast<xcb_atom_t>(repeat_atom_);
    if (codes.empty()) {
        xcb_delete_property(c, root, atom);
    } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_CARDINAL, 8,
                            static_cast<std::uint32_t>(codes.size()), codes.data());
    }
}

void X11Backend::restore_repeats_left_off(Display* display) {
    repeat_atom_ = XInternAtom(display, "_ZV_REMOTE_INPUT_REPEAT_OFF", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Read and deleted in one request: what a helper before this one turned off, and which
    // the server had on.
    if (XGetWindowProperty(display, connection_->root(), repeat_atom_, 0, 64, True, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
        for (unsigned long i = 0; i < count; ++i) {
            if (data[i] >= 8) set_key_repeat(display, data[i], true);
        }
    }
    if (data != nullptr) XFree(data);
}

bool X11Backend::take_reconnected() {
    return std::exchange(reconnected_, false);
}

DisplayInfo X11Backend::current(const DisplayInfo& target) const {
    if (!reconnected_) return target;
    for (const DisplayInfo& d : displays_) {
        if (d.id == target.id) return d;
    }
    return target;
}

bool X11Backend::permission_ok() {
    const Call call(*this);
    return ready() != nullptr;
}

void X11Backend::note_activity() {
    state_.touch_buttons();
}

void X11Backend::set_lock(bool on) {
    const Call call(*this);
    if (!on) {
        // A server that has just kept the helper waiting is not waited on to ungrab: closing
        // the lock's connection ends the grab too.
        lock_.release(SteadyClock::now() < retry_after_ ? SteadyClock::now() : call_end_);
        // Every session starts with nothing held by anyone's XTest input.
        if (Display* display = ready()) {
            release_xtest_devices(display);
            (void)flushed(display);
        }
        return;
    }
    hotkey_->clear();
    Display* display = ready();
    if (display != nullptr) release_xtest_devices(display);
    const bool grabbed = lock_.engage(display_name_);
    if (display == nullptr || !grabbed) return;

    // Keys and buttons the local user holds now would stay down in the master device: they
    // would leak into injected input and stay stuck after unlock. Release them, except what the
    // helper holds itself.
    std::array<bool, 256> own{};
    for (const KeyCode code : held_codes_) {
        if (code != 0) own[code] = true;
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int code = 8; code < 256; ++code) {
        if ((keys[code / 8] & (1 << (code % 8))) != 0 && !own[code]) {
            fake_key(display, static_cast<unsigned>(code), false);
        }
    }
    Window root_return = None;
    Window child = None;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(display, connection_->root(), &root_return, &child, &rx, &ry, &wx, &wy,
                      &mask)) {
        static constexpr std::array<std::pair<unsigned, MouseButton>, 3> CORE = {
            {{Button1Mask, MouseButton::Left},
             {Button2Mask, MouseButton::Middle},
             {Button3Mask, MouseButton::Right}}};
        for (const auto& [bit, button] : CORE) {
            if ((mask & bit) != 0 && !holds_button(button)) release_button(display, button);
        }
    }
    (void)flushed(display);
}

std::optional<std::string> X11Backend::selftest_mouse_move() {
    const Call call(*this);
    Display* display = ready();
    if (display == nullptr) return std::string("X server unreachable");
    const Window root = connection_->root();
    const auto query = [&](int& x, int& y) {
        Window r = None;
        Window c = None;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        return XQueryPointer(display, root, &r, &c, &x, &y, &wx, &wy, &mask) == True;
    };
    int x = 0;
    int y = 0;
    if (!query(x, y)) return std::string("XQueryPointer failed");
    // One pixel to the right, or to the left at the right edge, where the server would clamp.
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int moved_x = x + 1 < width ? x + 1 : x - 1;
    const auto warp_to = [&](int tx, int ty) -> std::optional<std::string> {
        XWarpPointer(display, None, root, 0, 0, 0, 0, tx, ty);
        XSync(display, False);
        int ax = 0;
        int ay = 0;
        if (!query(ax, ay)) return std::string("XQueryPointer failed");
        if (ax != tx || ay != ty) {
            return "XWarpPointer failed: expected (" + std::to_string(tx) + ", " +
                   std::to_string(ty) + "), found (" + std::to_string(ax) + ", " +
                   std::to_string(ay) + ")";
        }
        return std::nullopt;
    };
    // The warp back always runs, so the pointer ends where it started whenever it can.
    const auto first = warp_to(moved_x, y);
    const auto second = warp_to(x, y);
    if (connection_->broken()) {
        drop_connection();
        return std::string("X server unreachable");
    }
    if (first) return first;
    return second;
}

}  // namespace x11
}  // namespace zv
