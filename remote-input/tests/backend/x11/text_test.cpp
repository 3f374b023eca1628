// Text typed exactly: characters on the keymap, borrowed spare keycodes for everything else
// (outside the Basic Multilingual Plane too), Caps Lock and held modifiers neutralised, and the
// borrowed keycodes given back.
#include <functional>
#include <thread>

#include "x11_fixture.h"

#include "backend/x11/keymap.h"
#include "test_support/utf8.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace zv::x11test {
namespace {

using test::utf8_of;

std::vector<KeySym> whole_keymap(Display* display) {
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, KeyCode(min_code), max_code - min_code + 1, &per);
    std::vector<KeySym> out(syms, syms + (max_code - min_code + 1) * per);
    XFree(syms);
    return out;
}

constexpr std::chrono::milliseconds TEXT_WAIT{20000};

TEST_F(X11Test, MixedTextIsTypedExactly) {
    const std::string text = "Hello, 世界 😀 é";
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text, TEXT_WAIT)) << recorder->text();
}

TEST_F(X11Test, PrintableAsciiIsTypedExactly) {
    std::string text;
    for (char c = 0x20; c < 0x7F; ++c) text += c;
    ASSERT_EQ(backend->inject_text(text + text), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text + text, TEXT_WAIT)) << recorder->text();
}

TEST_F(X11Test, FiveHundredDistinctCjkCharactersAreTypedExactly) {
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 500; ++c) text += utf8_of(c);
    // Split as a host might send it, so the borrowed keycodes carry over between requests.
    ASSERT_EQ(backend->inject_text(text.substr(0, 600)), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_text(text.substr(600)), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text, TEXT_WAIT))
        << recorder->text().size() << " of " << text.size() << " bytes";
}

TEST_F(X11Test, AsManyDistinctCharactersAsSlotsTakeOneMappingRound) {
    // Xvfb's 18 spare keycodes (9 and up) x 4 groups x 4 levels: the Level3 levels are pressed
    // with the keymap's Level3 key (ISO_Level3_Shift, Mod5) held, and one change per keycode
    // loads them all.
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 288; ++c) text += utf8_of(c);
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text, TEXT_WAIT))
        << recorder->text().size() << " of " << text.size() << " bytes";
    // All of them on the keymap at once: nothing was loaded twice.
    XkbDescPtr xkb = XkbGetMap(probe, XkbKeySymsMask, XkbUseCoreKbd);
    ASSERT_NE(xkb, nullptr);
    std::size_t on_keymap = 0;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        for (int i = 0; i < XkbKeyNumSyms(xkb, code); ++i) {
            const KeySym sym = XkbKeySymsPtr(xkb, code)[i];
            on_keymap += sym >= 0x01004E00 && sym < 0x01004E00 + 288 ? 1 : 0;
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    EXPECT_EQ(on_keymap, 288u);
    std::size_t with_level3 = 0;
    for (const Event& e : only(recorder->events(), {Event::Kind::KeyDown})) {
        if (!e.text.empty() && (e.state & Mod5Mask) != 0) ++with_level3;
    }
    EXPECT_GE(with_level3, 100u);
}

TEST_F(X11Test, CapsLockIsOffWhileTypingAndRestoredAfter) {
    XkbLockModifiers(probe, XkbUseCoreKbd, LockMask, LockMask);
    XSync(probe, False);
    const std::string text = "Hello World é É 1!";
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text, TEXT_WAIT)) << recorder->text();
    // Locked again by the text's last request, which the server may handle after the probe's.
    EXPECT_TRUE(eventually(
        [&] {
            XkbStateRec state{};
            XkbGetState(probe, XkbUseCoreKbd, &state);
            return (state.locked_mods & LockMask) != 0;
        },
        EVENT_WAIT));
}

TEST_F(X11Test, HeldModifiersDoNotChangeTextAndAreHeldAgainAfter) {
    ASSERT_EQ(backend->inject_key(Key::Ctrl, true, MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_text("abc"), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("abc", TEXT_WAIT)) << recorder->text();
    settle();
    std::vector<KeyCode> held = {code_of(XK_Control_L), code_of(XK_Shift_L)};
    std::sort(held.begin(), held.end());
    EXPECT_EQ(keys_down(), held);
}

TEST_F(X11Test, LineBreaksAndTabsTypeReturnAndTab) {
    ASSERT_EQ(backend->inject_text("a\r\nb\nc\td"), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("a\rb\rc\td", TEXT_WAIT)) << recorder->text();
}

TEST_F(X11Test, BorrowedKeycodesAreGivenBackOnceIdle) {
    const std::vector<KeySym> before = whole_keymap(probe);
    ASSERT_EQ(backend->inject_text("世界 😀 é ü"), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for_text("世界 😀 é ü", TEXT_WAIT)) << recorder->text();
    EXPECT_NE(whole_keymap(probe), before);
    // The watchdog's cycle gives them back once typing has been idle for the settle time
    // (counted from when the server had handled the presses).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);  // a watchdog cycle
        EXPECT_EQ(backend->release_stuck_buttons(std::chrono::seconds(5)), 0u);
        (void)backend->list_displays();  // a round trip: the server has done what came before
        back = whole_keymap(probe) == before;
    }
    EXPECT_TRUE(back);

    // And a session's end gives them back at once.
    ASSERT_EQ(backend->inject_text("ß"), InjectStatus::Ok);
    backend->reset_input_state();
    (void)backend->list_displays();
    EXPECT_EQ(whole_keymap(probe), before);
    EXPECT_TRUE(recorder->wait_for_text("世界 😀 é üß", TEXT_WAIT)) << recorder->text();
}

// Maps every keycode `take` accepts to a character of its own, as a busy keymap would.
void fill_keycodes(Display* display, const std::function<bool(int code)>& take, char32_t first) {
    const std::vector<KeySym> map = whole_keymap(display);
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    const std::size_t per = map.size() / std::size_t(max_code - min_code + 1);
    char32_t next = first;
    for (int code = std::max(min_code, 9); code <= max_code; ++code) {
        if (!take(code)) continue;
        KeySym syms[2] = {0x01000000 + next, 0x01000000 + next};
        ++next;
        XChangeKeyboardMapping(display, KeyCode(code), 2, syms, 1);
        (void)per;
    }
    XSync(display, False);
}

bool without_keysym(Display* display, int code) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, KeyCode(code), 1, &per);
    bool none = true;
    for (int i = 0; i < per; ++i) none = none && syms[i] == NoSymbol;
    XFree(syms);
    return none;
}

TEST_F(X11Test, WithNoFreeKeycodeKeysNothingNeedsAreLentAndGivenBack) {
    fill_keycodes(
        probe, [&](int code) { return without_keysym(probe, code); }, 0x2600);
    const std::vector<KeySym> before = whole_keymap(probe);
    auto busy = make_x11_backend_for(server->display());
    const std::string text = "\xC3\xA9\xE4\xB8\x96\xE2\x82\xAC abc";  // é世€ abc
    ASSERT_EQ(busy->inject_text(text), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text, TEXT_WAIT)) << recorder->text();
    busy->reset_input_state();
    (void)busy->list_displays();
    const std::vector<KeySym> after = whole_keymap(probe);
    EXPECT_EQ(after, before);
}

TEST_F(X11Test, TextNoKeyCanTypeIsTypedAsFarAsItCanAndFails) {
    // Every keycode but the vocabulary's positions and the modifiers types a character.
    XModifierKeymap* modifiers = XGetModifierMapping(probe);
    std::vector<bool> keep(256, false);
    for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) keep[modifiers->modifiermap[i]] = true;
    XFreeModifiermap(modifiers);
    for (std::size_t i = 0; i < KEY_COUNT; ++i)
        keep[x11::evdev_code_of(static_cast<Key>(i))] = true;
    fill_keycodes(
        probe, [&](int code) { return !keep[code]; }, 0x2600);
    auto busy = make_x11_backend_for(server->display());
    EXPECT_EQ(busy->inject_text("ab\xC3\xA9"
                                "c"),
              InjectStatus::InvalidCoordinates);
    EXPECT_TRUE(recorder->wait_for_text("abc", TEXT_WAIT)) << recorder->text();
}

}  // namespace
}  // namespace zv::x11test

namespace zv::x11test {
namespace {

TEST_F(X11Test, AnotherClientTakingALentKeycodeBackIsNoticed) {
    const std::string world = "\xE4\xB8\x96";  // 世, on a lent keycode
    ASSERT_EQ(backend->inject_text(world), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for_text(world, TEXT_WAIT)) << recorder->text();
    // Another injector gives the keycode a mapping of its own, as xdotool does.
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(probe, &min_code, &max_code);
    const KeyCode lent = XKeysymToKeycode(probe, 0x01000000 + 0x4E16);
    ASSERT_NE(lent, 0);
    KeySym other[2] = {0x01000000 + 0x263A, 0x01000000 + 0x263A};
    XChangeKeyboardMapping(probe, lent, 2, other, 1);
    XSync(probe, False);
    ASSERT_EQ(backend->inject_text(world + "a"), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(world + world + "a", TEXT_WAIT)) << recorder->text();
}

}  // namespace
}  // namespace zv::x11test
