// Construction, the connection's life, the permission query, the lock and the self-test.
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>

#include "keymaps.h"
#include "service/backends.h"
#include "service/log.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "wlroots_backend.h"

namespace zv {

std::unique_ptr<InputBackend> make_wlroots_backend_for(std::string display_name,
                                                       InputState::Clock clock) {
    return std::make_unique<wlroots::WlrootsBackend>(std::move(display_name), std::move(clock));
}

std::unique_ptr<InputBackend> make_wlroots_backend() {
    return make_wlroots_backend_for({});
}

namespace wlroots {

WlrootsBackend::WlrootsBackend(std::string display_name, InputState::Clock clock)
    : display_name_(std::move(display_name)), state_(std::move(clock)) {
    // The keymap compile (tens of milliseconds) runs beside the start-up, not before hello_ok.
    start_us_keymap();
    if (display_name_.empty()) {
        if (const char* env = std::getenv("WAYLAND_DISPLAY")) display_name_ = env;
    }
}

WlrootsBackend::~WlrootsBackend() {
    if (connection_ && !connection_->broken()) {
        release_all_held();
        // The compositor handles the releases before the devices go.
        connection_->roundtrip();
    }
    drop_connection();
}

void WlrootsBackend::destroy_devices() {
    for (auto& [global, pointer] : pointers_) zwlr_virtual_pointer_v1_destroy(pointer);
    pointers_.clear();
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    keyboard_ = nullptr;
    keymap_sent_ = false;
    if (text_keyboard_) zwp_virtual_keyboard_v1_destroy(text_keyboard_);
    text_keyboard_ = nullptr;
    text_keysyms_.clear();
}

void WlrootsBackend::drop_connection() {
    destroy_devices();
    connection_.reset();
    removals_seen_ = 0;
    ++generation_;
    keys_down_.reset();
    caps_locked_ = false;
    // What the helper held was held in that compositor; a new one holds nothing.
    (void)state_.drain_buttons();
    (void)state_.drain_pressed();
    state_.set_modifiers_silent(0);
}

Connection* WlrootsBackend::ready() {
    Connection* c = connect();
    return c && c->can_inject() ? c : nullptr;
}

Connection* WlrootsBackend::connect() {
    if (connection_ && connection_->broken()) {
        unusable_why_ = connection_->stalled()
                            ? "the Wayland compositor did not answer within " +
                                  std::to_string(COMPOSITOR_DEADLINE.count() / 1000) + " s"
                            : std::string("the Wayland compositor connection was lost");
        drop_connection();
    }
    if (!connection_) {
        // A compositor that let the last attempt run into the deadline is not waited on again
        // at once: every request would wait as long.
        if (std::chrono::steady_clock::now() < retry_after_) return nullptr;
        bool timed_out = false;
        connection_ = Connection::open(display_name_, &unusable_why_, &timed_out);
        if (!connection_) {
            if (timed_out) retry_after_ = std::chrono::steady_clock::now() + SILENT_RETRY;
            return nullptr;
        }
        // The devices exist from the first call on: a client learns of a seat's first keyboard
        // or pointer only after the compositor has added it, and input sent meanwhile is lost.
        // Sent, not waited for: the compositor handles them before anything sent later.
        if (connection_->can_inject()) {
            add_keyboard();
            for (const Output* output : connection_->outputs()) (void)pointer_for(output->global);
            (void)connection_->flush();
        }
    }
    // The compositor says little to us (output changes, errors), and a send to a compositor that
    // has gone fails anyway: reading on every call would double the system calls of an event.
    if (++calls_since_read_ >= READ_EVERY) {
        calls_since_read_ = 0;
        connection_->dispatch();
    }
    if (connection_->broken()) {
        drop_connection();
        return nullptr;
    }
    if (connection_->removals() == removals_seen_) return connection_.get();
    removals_seen_ = connection_->removals();
    // Pointers bound to outputs that have gone are of no more use.
    for (auto it = pointers_.begin(); it != pointers_.end();) {
        if (connection_->output(it->first)) {
            ++it;
            continue;
        }
        zwlr_virtual_pointer_v1_destroy(it->second);
        it = pointers_.erase(it);
    }
    return connection_.get();
}

bool WlrootsBackend::flushed() {
    if (connection_ && connection_->flush()) return true;
    drop_connection();
    return false;
}

bool WlrootsBackend::permission_ok() {
    const Connection* c = connect();
    if (c != nullptr && c->can_inject()) return true;
    // The answer is only "no permission": the log says what the compositor lacks.
    log::error(c != nullptr ? c->missing() : unusable_why_);
    return false;
}

void WlrootsBackend::note_activity() {
    state_.touch_buttons();
}

std::optional<std::string> WlrootsBackend::lock_unavailable() {
    return std::string(LOCK_UNSUPPORTED);
}

void WlrootsBackend::set_lock(bool on) {
    // No lock is ever engaged here, so nothing can raise the hotkey flag either.
    if (!on) return;
    // Nothing here keeps the local user's input from the desktop without keeping ours from it
    // too: say so every time a lock is asked for, and carry on unlocked.
    log::error(LOCK_UNSUPPORTED);
}

std::optional<std::string> WlrootsBackend::selftest_mouse_move() {
    Connection* c = ready();
    if (c == nullptr) return std::string("Wayland compositor unreachable or without virtual input");
    zwlr_virtual_pointer_v1* pointer = any_pointer();
    if (pointer == nullptr) return std::string("no output to move the pointer on");
    // A client cannot read the pointer's position back here; one step right and one back, and
    // the compositor's acceptance of both, is what can be proved. The pointer ends where it
    // started, unless it stood at the right edge.
    const std::uint32_t time = event_time();
    zwlr_virtual_pointer_v1_motion(pointer, time, wl_fixed_from_int(1), 0);
    zwlr_virtual_pointer_v1_frame(pointer);
    zwlr_virtual_pointer_v1_motion(pointer, time, wl_fixed_from_int(-1), 0);
    zwlr_virtual_pointer_v1_frame(pointer);
    if (!connection_->roundtrip()) {
        drop_connection();
        return std::string("the compositor refused the virtual pointer's motion");
    }
    return std::nullopt;
}

}  // namespace wlroots
}  // namespace zv
