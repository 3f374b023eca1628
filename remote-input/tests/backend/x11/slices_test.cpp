// Text and state_sync posted slice by slice: the same input as one call, and a text stopped
// halfway (the session revoked between slices) leaves nothing held and Caps Lock as it was.
#include "x11_fixture.h"

#include "backend/x11/x11_backend.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace zv::x11test {
namespace {

constexpr std::chrono::milliseconds TEXT_WAIT{30000};

std::size_t run_all(Injection& injection) {
    std::size_t slices = 1;
    while (injection.post_slice()) ++slices;
    return slices;
}

// What an application saw of the keyboard: its presses and what they typed.
struct KeyEvent {
    Event::Kind kind;
    KeySym sym;
    std::string text;
    bool operator==(const KeyEvent&) const = default;
};
std::vector<KeyEvent> key_events(const std::vector<Event>& events, std::size_t from,
                                 std::size_t to) {
    std::vector<KeyEvent> out;
    for (std::size_t i = from; i < to && i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.kind == Event::Kind::KeyDown) out.push_back({e.kind, e.keysym, e.text});
    }
    return out;
}

bool caps_locked(Display* display) {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
}

std::string long_text() {
    // Shifted and unshifted keys, line breaks, and more distinct characters off the keymap than
    // there are spare keycodes, so slices also end at keycodes still settling.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Hello, World! abc XYZ 123\n";
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
        if (c % 10 == 0) text += "Aa";
    }
    return text;
}

class Slices : public X11Test {
protected:
    // Taps Escape and waits for the application to see it: everything before has arrived.
    // Returns the number of events up to and including it.
    std::size_t mark(ModMask mods = 0) {
        EXPECT_EQ(backend->inject_key(Key::Escape, true, mods), InjectStatus::Ok);
        EXPECT_EQ(backend->inject_key(Key::Escape, false, mods), InjectStatus::Ok);
        ++marks_;
        const KeyCode escape = code_of(XK_Escape);
        std::size_t at = 0;
        EXPECT_TRUE(recorder->wait_for(
            [&](const std::vector<Event>& events) {
                std::size_t seen = 0;
                for (std::size_t i = 0; i < events.size(); ++i) {
                    if (events[i].kind == Event::Kind::KeyUp && events[i].detail == escape &&
                        ++seen == marks_) {
                        at = i + 1;
                        return true;
                    }
                }
                return false;
            },
            EVENT_WAIT));
        return at;
    }

    // Key presses and releases (kind, keycode) of events[from, to).
    std::vector<std::pair<Event::Kind, unsigned>> keys_between(std::size_t from, std::size_t to) {
        const std::vector<Event> all = recorder->events();
        std::vector<std::pair<Event::Kind, unsigned>> out;
        for (std::size_t i = from; i < to && i < all.size(); ++i) {
            if (all[i].kind == Event::Kind::KeyDown || all[i].kind == Event::Kind::KeyUp) {
                out.emplace_back(all[i].kind, all[i].detail);
            }
        }
        return out;
    }

    std::size_t marks_ = 0;
};

TEST_F(Slices, LongTextTypesWhatOneCallTypes) {
    XkbLockModifiers(probe, XkbUseCoreKbd, LockMask, LockMask);
    XSync(probe, False);
    ASSERT_EQ(backend->inject_key(Key::Ctrl, true, 0), InjectStatus::Ok);
    const std::string text = long_text();
    std::string typed = text;
    for (char& c : typed) c = c == '\n' ? '\r' : c;

    const std::size_t start = mark(MOD_CTRL);
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    // Escape, the mark, types ESC.
    ASSERT_TRUE(recorder->wait_for_text("\x1b" + typed, TEXT_WAIT)) << recorder->text().size();
    const std::size_t first = mark(MOD_CTRL);
    const std::vector<KeyEvent> whole = key_events(recorder->events(), start, first);

    const std::unique_ptr<Injection> injection = backend->start_text(text);
    EXPECT_GT(run_all(*injection), text.size() / MAX_SLICE_EVENTS);
    EXPECT_EQ(injection->status(), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for_text("\x1b" + typed + "\x1b" + typed, TEXT_WAIT))
        << recorder->text().size();
    const std::size_t second = mark(MOD_CTRL);
    // Borrowed keycodes may differ between the runs; what each press typed may not.
    EXPECT_TRUE(key_events(recorder->events(), first, second) == whole);

    // Ctrl held again, Caps Lock locked again, the tracker as before.
    settle();
    EXPECT_EQ(keys_down(), std::vector<KeyCode>{code_of(XK_Control_L)});
    EXPECT_TRUE(caps_locked(probe));
    const auto& x11 = dynamic_cast<const x11::X11Backend&>(*backend);
    EXPECT_EQ(x11.state().current_mods(), MOD_CTRL);
}

TEST_F(Slices, LongStateSyncPostsWhatOneCallPosts) {
    std::vector<Key> pressed;
    for (int i = 0; i < 300; ++i) pressed.push_back(static_cast<Key>(i % 36));  // letters, digits
    const auto run = [&](bool sliced) {
        ASSERT_EQ(backend->inject_key(Key::B, true, 0), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(Key::F1, true, 0), InjectStatus::Ok);
        if (sliced) {
            const std::unique_ptr<Injection> injection =
                backend->start_sync_state(pressed, MOD_SHIFT);
            EXPECT_GT(run_all(*injection), 4u);
            EXPECT_EQ(injection->status(), InjectStatus::Ok);
        } else {
            ASSERT_EQ(backend->sync_state(pressed, MOD_SHIFT), InjectStatus::Ok);
        }
    };
    const auto& x11 = dynamic_cast<const x11::X11Backend&>(*backend);

    const std::size_t start = mark();
    run(false);
    settle();
    const std::vector<KeyCode> held = keys_down();
    const std::vector<Key> tracked = x11.state().pressed_keys();
    backend->reset_input_state();
    const std::size_t first = mark();

    run(true);
    settle();
    EXPECT_EQ(keys_down(), held);
    EXPECT_EQ(x11.state().pressed_keys(), tracked);
    EXPECT_EQ(x11.state().current_mods(), MOD_SHIFT);
    backend->reset_input_state();
    const std::size_t second = mark();
    // A listed key already down is not pressed again: 78 events.
    EXPECT_GT(second - first, MAX_SLICE_EVENTS);
    EXPECT_EQ(keys_between(first, second), keys_between(start, first));
}

TEST_F(Slices, TextStoppedHalfwayLeavesNothingHeldAndCapsLockAsItWas) {
    const auto keymap_now = [&] {
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(probe, &min_code, &max_code);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(probe, KeyCode(min_code), max_code - min_code + 1, &per);
        std::vector<KeySym> out(syms, syms + (max_code - min_code + 1) * per);
        XFree(syms);
        return out;
    };
    const std::vector<KeySym> before_map = keymap_now();
    for (const bool caps : {true, false}) {
        SCOPED_TRACE(caps ? "Caps Lock on" : "Caps Lock off");
        XkbLockModifiers(probe, XkbUseCoreKbd, LockMask, caps ? LockMask : 0);
        XSync(probe, False);
        ASSERT_EQ(backend->inject_key(Key::Alt, true, 0), InjectStatus::Ok);
        // Uppercase throughout, so Shift is held when the slice ends; a borrowed keycode first.
        std::string text = "\xC3\xA9";
        for (int i = 0; i < 500; ++i) text += "ABC";
        const std::unique_ptr<Injection> injection = backend->start_text(text);
        ASSERT_TRUE(injection->post_slice());
        settle();
        // Between slices the tracker says what is held: typing's Shift, not the helper's Alt.
        const auto& x11 = dynamic_cast<const x11::X11Backend&>(*backend);
        EXPECT_EQ(x11.state().current_mods(), 0);
        EXPECT_EQ(keys_down(), std::vector<KeyCode>{code_of(XK_Shift_L)});
        EXPECT_FALSE(caps_locked(probe));

        // The session is revoked: the rest of the text is never typed.
        backend->set_lock(false);
        backend->reset_input_state();
        settle();
        EXPECT_TRUE(keys_down().empty());
        EXPECT_EQ(caps_locked(probe), caps);
        EXPECT_EQ(keymap_now(), before_map);
        EXPECT_LT(recorder->text().size(), text.size());
    }
}

}  // namespace
}  // namespace zv::x11test
