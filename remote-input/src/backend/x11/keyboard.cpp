// Keyboard injection, text, held-state reconciliation and the releases of whatever the helper
// still holds. X events carry no modifier flags of their own: the state an application sees is
// the keys actually down, so every modifier the tracker establishes is a real press or release
// of its left-hand key.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <bitset>

#include "service/log.h"
#include "service/sliced_injection.h"
#include "x11_backend.h"
#include "xtest.h"

namespace zv::x11 {

void X11Backend::press_key(Display* display, KeyCode code, bool down) {
    // The server's repeats as they were at the connect, less the keys held now (one key's
    // through the core request on a server without XKB).
    const auto set_repeats = [&] {
        if (xkb_opcode_ == 0) {
            set_key_repeat(display, code, !repeat_suppressed_[code]);
            return;
        }
        std::array<char, 32> repeats = auto_repeats_;
        for (int key = 0; key < 256; ++key) {
            if (repeat_suppressed_[key]) repeats[key / 8] &= static_cast<char>(~(1 << (key % 8)));
        }
        set_key_repeats(display, xkb_opcode_, repeats);
    };
    const bool repeats = (auto_repeats_[code / 8] & (1 << (code % 8))) != 0;
    if (down && repeats && !repeat_suppressed_[code]) {
        repeat_suppressed_[code] = true;
        set_repeats();
        record_suppressed_repeats(display);
    }
    fake_key(display, code, down);
    if (!down && repeat_suppressed_[code]) {
        repeat_suppressed_[code] = false;
        set_repeats();
        record_suppressed_repeats(display);
    }
}

void X11Backend::press_vocabulary_key(Display* display, Key key, bool down) {
    KeyCode& held = held_codes_[key_position(key)];
    const KeyCode code = down || held == 0 ? keymap_.code_of(key) : held;
    held = down ? code : 0;
    if (code != 0) press_key(display, code, down);
}

void X11Backend::press_modifier(Display* display, std::uint8_t modifier, bool down) {
    static constexpr std::array<Key, MODIFIER_COUNT> KEYS = {Key::Ctrl, Key::Alt, Key::Shift,
                                                             Key::Meta};
    press_vocabulary_key(display, KEYS[modifier], down);
}

void X11Backend::sync_modifiers_to(Display* display, ModMask mods) {
    for (const ModifierAction& action : state_.sync_modifiers(mods)) {
        press_modifier(display, action.modifier, action.press);
    }
}

InjectStatus X11Backend::inject_key(Key key, bool down, ModMask mods) {
    const Call call(*this);
    Display* display = ready();
    if (display == nullptr) return InjectStatus::NoPermission;

    if (const std::optional<ModMask> bit = modifier_bit_of(key)) {
        sync_modifiers_to(display, down ? (mods | *bit) : (mods & ~*bit));
        return flushed(display, true) ? InjectStatus::Ok : InjectStatus::NoPermission;
    }
    if (keymap_.code_of(key) == 0 && held_codes_[key_position(key)] == 0) {
        return InjectStatus::InvalidCoordinates;
    }
    if (down) {
        sync_modifiers_to(display, mods);
        press_vocabulary_key(display, key, true);
        state_.note_pressed(key, true);
    } else {
        press_vocabulary_key(display, key, false);
        state_.note_pressed(key, false);
        sync_modifiers_to(display, mods);
    }
    return flushed(display, true) ? InjectStatus::Ok : InjectStatus::NoPermission;
}

// Text types what it says whatever the helper holds: its modifiers are let go for the duration
// (the tracker says so meanwhile) and pressed again at the end, and Caps Lock is unlocked for
// the duration. Stopped halfway, reset_input_state releases Shift and locks Caps Lock again.
class X11Backend::TextSlices final : public SlicedInjection {
public:
    TextSlices(X11Backend& backend, const std::string& text)
        : backend_(backend), typer_(code_points(text)) {}

    bool post_slice() override {
        if (done_) return false;
        const Call call(backend_);
        Display* display = backend_.ready();
        if (display == nullptr || (started_ && generation_ != backend_.generation_)) {
            return stop(InjectStatus::NoPermission);
        }
        if (!started_) {
            // The characters' keys as the mapping has them now.
            backend_.handle_events(display, true);
            begin(display);
        }
        if (refused_) {
            // A composing engine would turn the text into something else: nothing is typed.
            backend_.end_text(display);
            (void)backend_.flushed(display);
            return stop(InjectStatus::InvalidCoordinates);
        }
        XTextKeyboard& keyboard = *backend_.text_keyboard_;
        const bool more =
            typer_.type_slice(keyboard, backend_.keymap_, backend_.slots_, backend_.typing_);
        if (!more) {
            backend_.end_text(display);
            // A character no key could type is a failure, though the rest was typed.
            if (typer_.missed() > 0) status_ = InjectStatus::InvalidCoordinates;
            for (const ModifierAction& action : backend_.state_.sync_modifiers(mods_)) {
                backend_.press_modifier(display, action.modifier, action.press);
            }
        }
        if (!backend_.flushed(display)) return stop(InjectStatus::NoPermission);
        return end_slice(more);
    }

private:
    void begin(Display* display) {
        started_ = true;
        generation_ = backend_.generation_;
        mods_ = backend_.state_.current_mods();
        for (const ModifierAction& action : backend_.state_.sync_modifiers(0)) {
            backend_.press_modifier(display, action.modifier, action.press);
        }
        std::string why;
        refused_ = backend_.input_method_.pass_through(backend_.display_name_, why) ==
                   PassThrough::Refused;
        if (refused_) log::warn("text not typed: " + why);
        const TextPace& given = backend_.text_pace_;
        backend_.slots_.set_pace(input_method_present(display) || backend_.input_method_.present()
                                     ? TextPace{std::max(given.base, XIM_TEXT_PACE.base),
                                                std::max(given.per_press, XIM_TEXT_PACE.per_press),
                                                XIM_TEXT_PACE.after_remap}
                                     : given);
        backend_.typing_text_ = true;
        // Still changed by a text stopped earlier: that one's restore stands.
        TypingState& typing = backend_.typing_;
        if (typing.caps_off || typing.group_changed) return;
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
        if ((state.locked_mods & LockMask) != 0) {
            XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
            typing.caps_off = true;
        }
        // Characters are looked up first in the group the user has active.
        typing.original_group = state.locked_group;
        typing.group = state.group;
        if (state.group != state.locked_group) {
            set_typing_group(*backend_.text_keyboard_, typing, state.group);
        }
    }

    X11Backend& backend_;
    TextTyper typer_;
    bool started_ = false;
    bool refused_ = false;
    std::uint64_t generation_ = 0;
    ModMask mods_ = 0;
};

// The first slice syncs the modifiers; then the key walk releases the held keys the list does
// not name and presses the listed keys that were not held, MAX_SLICE_EVENTS at a time.
class X11Backend::SyncSlices final : public SlicedInjection {
public:
    SyncSlices(X11Backend& backend, const std::vector<Key>& pressed, ModMask mods)
        : backend_(backend), walk_(pressed), mods_(mods) {}

    bool post_slice() override {
        if (done_) return false;
        const Call call(backend_);
        Display* display = backend_.ready();
        if (display == nullptr || (started_ && generation_ != backend_.generation_)) {
            return stop(InjectStatus::NoPermission);
        }
        if (!started_) {
            started_ = true;
            generation_ = backend_.generation_;
            backend_.sync_modifiers_to(display, mods_);
        }
        const bool more = walk_.slice(backend_.state_, [this, display](Key key, bool down) {
            backend_.press_vocabulary_key(display, key, down);
        });
        if (!backend_.flushed(display)) return stop(InjectStatus::NoPermission);
        return end_slice(more);
    }

private:
    X11Backend& backend_;
    KeySyncWalk walk_;
    const ModMask mods_;
    bool started_ = false;
    std::uint64_t generation_ = 0;
};

void X11Backend::end_text(Display* display) {
    const bool caps_off = typing_.caps_off;
    x11::end_typing(*text_keyboard_, keymap_, typing_);
    if (caps_off) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    typing_ = TypingState{};
    typing_text_ = false;
    // The slowest reader starts on the text's presses now, not at the next text's first
    // round: a text typed after a pause does not wait for them again.
    if (!slots_.synced()) {
        text_keyboard_->round_trip();
        slots_.round_trip_at(text_keyboard_->now());
    }
    // The engine goes back once the input method has handled the text's last press.
    if (input_method_.switched()) input_method_due_ = slots_.mapping_may_change();
}

void X11Backend::restore_input_method(bool force) {
    if (!input_method_.switched() || typing_text_) return;
    if (force || SteadyClock::now() >= input_method_due_) input_method_.restore();
}

std::unique_ptr<Injection> X11Backend::start_text(const std::string& text) {
    return std::make_unique<TextSlices>(*this, text);
}

std::unique_ptr<Injection> X11Backend::start_sync_state(const std::vector<Key>& pressed,
                                                        ModMask mods) {
    return std::make_unique<SyncSlices>(*this, pressed, mods);
}

void X11Backend::reset_input_state() {
    const Call call(*this);
    // No permission gate, and no reconnect either: on a new server the helper holds nothing.
    Display* display = connection_ && !connection_->broken() ? connection_->display() : nullptr;
    const std::vector<MouseButton> buttons = state_.drain_buttons();
    buttons_down_ = 0;
    const std::vector<Key> keys = state_.drain_pressed();
    const ModifierActions releases = state_.sync_modifiers(0);
    if (display == nullptr) return;
    for (const MouseButton button : buttons) release_button(display, button);
    for (const Key key : keys) press_vocabulary_key(display, key, false);
    for (const ModifierAction& action : releases) {
        press_modifier(display, action.modifier, action.press);
    }
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        if (held_codes_[i] != 0) press_vocabulary_key(display, static_cast<Key>(i), false);
    }
    end_text(display);
    restore_slots(*text_keyboard_, slots_, true);
    restore_input_method(true);
    (void)flushed(display);
}

std::size_t X11Backend::release_stuck_buttons(Duration older_than) {
    const Call call(*this);
    // Every watchdog cycle: a lock that did not take everywhere is tried again.
    lock_.retry();
    const std::vector<MouseButton> stuck = state_.drain_stuck_buttons(older_than);
    for (const MouseButton button : stuck) {
        const unsigned bit = 1u << static_cast<unsigned>(button);
        buttons_down_ &= ~bit;
    }
    Display* display = connection_ && !connection_->broken() ? connection_->display() : nullptr;
    if (display == nullptr) return stuck.size();
    // Pointer requests read nothing: what the server sent meanwhile is taken in here.
    handle_events(display, true);
    if (connection_->broken()) return stuck.size();
    for (const MouseButton button : stuck) release_button(display, button);
    // The watchdog calls this every cycle: the moment to give back keycodes text borrowed,
    // never between the slices of a text (its group may be one only the slots have).
    if (!typing_text_) {
        std::vector<KeyCode> held;
        for (const Key key : {Key::Ctrl, Key::Alt, Key::Shift, Key::Meta}) {
            if (held_codes_[key_position(key)] != 0) held.push_back(held_codes_[key_position(key)]);
        }
        restore_slots(*text_keyboard_, slots_, false, held);
    }
    restore_input_method(false);
    (void)flushed(display);
    return stuck.size();
}

}  // namespace zv::x11
