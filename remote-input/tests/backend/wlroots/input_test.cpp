// Pointer, keys, modifiers, text and the releases, as a client of a real compositor sees them.
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <thread>

#include "wlroots_fixture.h"

namespace zv::wltest {
namespace {

TEST_F(WlrootsTest, MotionLandsOnTheSessionsOutputAndButtonsFollowIt) {
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.25, 0.5, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Right, true, 0.75, 0.25, 0),
              InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Right, false, 0.75, 0.25, 0),
              InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::Button, 2));
    const auto events = recorder->events();
    // The pointer may enter first where the compositor's cursor stood.
    const auto moves = only(events, {Event::Kind::Enter, Event::Kind::Motion});
    ASSERT_GE(moves.size(), 2u);
    EXPECT_EQ(moves[moves.size() - 2].x, 320);
    EXPECT_EQ(moves[moves.size() - 2].y, 360);
    EXPECT_EQ(moves.back().x, 960);
    EXPECT_EQ(moves.back().y, 180);
    const auto buttons = only(events, {Event::Kind::Button});
    EXPECT_EQ(buttons[0].code, unsigned(BTN_RIGHT));
    EXPECT_TRUE(buttons[0].pressed);
    EXPECT_FALSE(buttons[1].pressed);

    DisplayInfo gone = screen;
    gone.id += 1000;
    EXPECT_EQ(backend->inject_mouse_move(gone, 0.5, 0.5, 0), InjectStatus::InvalidCoordinates);
}

TEST_F(WlrootsTest, WheelSendsDiscreteStepsOfFifteen) {
    const struct {
        WheelDirection direction;
        std::int32_t notches;
        std::uint32_t axis;
        double value;
        int discrete;
    } cases[] = {{WheelDirection::Down, 3, 0, 45, 3},
                 {WheelDirection::Up, 2, 0, -30, -2},
                 {WheelDirection::Right, 1, 1, 15, 1},
                 {WheelDirection::Left, -2, 1, 30, 2}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(backend->inject_wheel(screen, c.direction, c.notches, 0.5, 0.5, 0),
                  InjectStatus::Ok);
        ASSERT_TRUE(wait_count(Event::Kind::Axis, ++n));
        const Event axis = only(recorder->events(), {Event::Kind::Axis}).back();
        EXPECT_EQ(axis.code, c.axis) << describe(axis);
        EXPECT_EQ(axis.value, c.value) << describe(axis);
        EXPECT_EQ(axis.discrete, c.discrete) << describe(axis);
    }
}

TEST_F(WlrootsTest, EveryKeyOfTheVocabularyArrivesAtItsUsPosition) {
    // clang-format off
    const std::uint32_t expected[KEY_COUNT] = {
        'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
        'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
        XKB_KEY_F1, XKB_KEY_F2, XKB_KEY_F3, XKB_KEY_F4, XKB_KEY_F5, XKB_KEY_F6, XKB_KEY_F7,
        XKB_KEY_F8, XKB_KEY_F9, XKB_KEY_F10, XKB_KEY_F11, XKB_KEY_F12,
        XKB_KEY_Control_L, XKB_KEY_Alt_L, XKB_KEY_Shift_L, XKB_KEY_Super_L,
        XKB_KEY_space, XKB_KEY_Return, XKB_KEY_Tab, XKB_KEY_BackSpace, XKB_KEY_Escape,
        XKB_KEY_Up, XKB_KEY_Down, XKB_KEY_Left, XKB_KEY_Right,
        XKB_KEY_Home, XKB_KEY_End, XKB_KEY_Prior, XKB_KEY_Next, XKB_KEY_Delete, XKB_KEY_Insert,
        XKB_KEY_Print, XKB_KEY_Caps_Lock,
    };
    // clang-format on
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        const Key key = static_cast<Key>(i);
        ASSERT_EQ(backend->inject_key(key, true, 0), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(key, false, 0), InjectStatus::Ok);
    }
    ASSERT_TRUE(wait_count(Event::Kind::KeyUp, KEY_COUNT));
    const auto downs = only(recorder->events(), {Event::Kind::KeyDown});
    ASSERT_EQ(downs.size(), KEY_COUNT);
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        EXPECT_EQ(downs[i].keysym, expected[i])
            << key_wire_name(static_cast<Key>(i)) << ": " << describe(downs[i]);
    }
    EXPECT_EQ(backend->inject_key(Key::CapsLock, true, 0), InjectStatus::Ok);  // unlock again
}

TEST_F(WlrootsTest, ModifierMasksReachTheClientWithTheKey) {
    const struct {
        ModMask mods;
        unsigned seen;
        const char* text;
    } cases[] = {{0, 0, "a"},
                 {MOD_SHIFT, SHIFT, "A"},
                 {MOD_CTRL | MOD_SHIFT, CTRL | SHIFT, nullptr},
                 {MOD_ALT, ALT, nullptr},
                 {MOD_META, LOGO, nullptr}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(backend->inject_key(Key::A, true, c.mods), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(Key::A, false, 0), InjectStatus::Ok);
        ASSERT_TRUE(recorder->wait_for(
            [&](const std::vector<Event>& events) {
                std::size_t a = 0;
                for (const Event& e : events) a += e.kind == Event::Kind::KeyUp && e.code == KEY_A;
                return a > n;
            },
            EVENT_WAIT));
        ++n;
        std::vector<Event> downs;
        for (const Event& e : recorder->events())
            if (e.kind == Event::Kind::KeyDown && e.code == KEY_A) downs.push_back(e);
        ASSERT_EQ(downs.size(), n);
        EXPECT_EQ(downs.back().mods, c.seen) << describe(downs.back());
        if (c.text) {
            EXPECT_EQ(downs.back().text, c.text);
        }
    }
    // Every modifier was let go with the last key-up.
    EXPECT_EQ(state().current_mods(), 0u);
    EXPECT_TRUE(recorder->wait_for(
        [](const std::vector<Event>& events) {
            return events.back().kind == Event::Kind::Modifiers && events.back().mods == 0;
        },
        EVENT_WAIT))
        << describe(recorder->events().back());
}

TEST_F(WlrootsTest, TextIsExactWhateverTheHelperHolds) {
    ASSERT_EQ(backend->inject_key(Key::Shift, true, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_text("Hello Grüße €π 😀 日本\tx\r\ny\n"), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("Hello Grüße €π 😀 日本\tx\ry\r", EVENT_WAIT))
        << recorder->text();
    // The keyboard of the vocabulary still holds its shift.
    ASSERT_EQ(backend->inject_key(Key::B, true, MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::B, false, 0), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("Hello Grüße €π 😀 日本\tx\ry\rB", EVENT_WAIT))
        << recorder->text();
}

TEST_F(WlrootsTest, LongTextInSlicesKeepsEveryCharacterInOrder) {
    std::string text;
    std::string expected;
    for (char32_t c = 0x3b1; c < 0x3b1 + 25; ++c) {  // Greek, then Latin, repeated
        char utf8[4] = {char(0xc0 | (c >> 6)), char(0x80 | (c & 0x3f))};
        text.append(utf8, 2);
    }
    for (int i = 0; i < 8; ++i) text += "The quick brown fox " + std::to_string(i) + " ";
    expected = text;
    auto slices = backend->start_text(text);
    std::size_t count = 0;
    while (slices->post_slice()) ++count;
    EXPECT_EQ(slices->status(), InjectStatus::Ok);
    EXPECT_GT(count, 3u);
    EXPECT_TRUE(recorder->wait_for_text(expected, EVENT_WAIT)) << recorder->text();
}

// 20,000 characters, Latin and Greek, with the keymap changes rounds bring.
std::string paste() {
    std::string text;
    for (int i = 0; i < 20'000; ++i) {
        if (i % 7 == 3) {
            const char32_t c = 0x3b1 + i % 25;
            text += char(0xc0 | (c >> 6));
            text += char(0x80 | (c & 0x3f));
        } else {
            text += char('a' + i % 26);
        }
    }
    return text;
}

TEST_F(WlrootsTest, AnApplicationThatStopsReadingKeepsItsConnectionAndGetsEveryCharacter) {
    // Three seconds busy elsewhere: more than its socket holds is typed meanwhile, and a
    // compositor that cannot write to it ends it.
    const std::string text = paste();
    recorder->pause_reading(true);
    InjectStatus status = InjectStatus::InvalidSession;
    std::thread typing([&] { status = backend->inject_text(text); });
    std::this_thread::sleep_for(3s);
    recorder->pause_reading(false);
    typing.join();
    EXPECT_EQ(status, InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text, 60s))
        << recorder->text().size() << " of " << text.size() << " bytes";
    EXPECT_FALSE(recorder->lost());
}

TEST_F(WlrootsTest, AnApplicationThatNeverReadsEndsTheTextWithNoPermissionAndStays) {
    recorder->pause_reading(true);
    EXPECT_EQ(backend->inject_text(paste()), InjectStatus::NoPermission);
    recorder->pause_reading(false);
    // Still connected: what was typed before the text gave up arrives.
    EXPECT_TRUE(recorder->wait_for(
        [](const std::vector<Event>& events) {
            return count_of(events, Event::Kind::KeyDown) > 100;
        },
        60s))
        << count_of(recorder->events(), Event::Kind::KeyDown);
    EXPECT_FALSE(recorder->lost());
}

TEST_F(WlrootsTest, AnApplicationThatGoesAwayWithTheTextUnreadMakesItNoPermission) {
    recorder->pause_reading(true);
    InjectStatus status = InjectStatus::Ok;
    std::thread typing([&] { status = backend->inject_text(paste()); });
    std::this_thread::sleep_for(1s);
    recorder.reset();  // its connection closes with what the compositor sent it unread
    typing.join();
    EXPECT_EQ(status, InjectStatus::NoPermission);
}

TEST_F(WlrootsTest, ResetLetsGoOfKeysModifiersAndButtons) {
    ASSERT_EQ(backend->sync_state({Key::A, Key::Ctrl, Key::B}, MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Left, true, 0.5, 0.5, 0),
              InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::KeyDown, 4));
    ASSERT_TRUE(wait_count(Event::Kind::Button, 1));
    backend->reset_input_state();
    ASSERT_TRUE(wait_count(Event::Kind::KeyUp, 4));
    ASSERT_TRUE(wait_count(Event::Kind::Button, 2));
    const auto events = recorder->events();
    std::vector<std::uint32_t> ups;
    for (const Event& e : only(events, {Event::Kind::KeyUp})) ups.push_back(e.code);
    std::sort(ups.begin(), ups.end());
    EXPECT_EQ(ups, (std::vector<std::uint32_t>{KEY_LEFTCTRL, KEY_A, KEY_LEFTSHIFT, KEY_B}));
    EXPECT_FALSE(only(events, {Event::Kind::Button}).back().pressed);
    EXPECT_EQ(only(events, {Event::Kind::Modifiers}).back().mods, 0u);
}

TEST_F(WlrootsTest, GoingAwayReleasesWhatIsHeldAndStuckButtonsAreReleasedByAge) {
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Middle, true, 0.5, 0.5, 0),
              InjectStatus::Ok);
    now += 6s;
    EXPECT_EQ(backend->release_stuck_buttons(5s), 1u);
    ASSERT_TRUE(wait_count(Event::Kind::Button, 2));
    EXPECT_FALSE(only(recorder->events(), {Event::Kind::Button}).back().pressed);

    ASSERT_EQ(backend->inject_key(Key::Z, true, MOD_ALT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::X1, true, 0.5, 0.5, 0),
              InjectStatus::Ok);
    backend.reset();
    ASSERT_TRUE(wait_count(Event::Kind::Button, 4));
    ASSERT_TRUE(wait_count(Event::Kind::KeyUp, 2));
    const auto buttons = only(recorder->events(), {Event::Kind::Button});
    EXPECT_EQ(buttons.back().code, unsigned(BTN_SIDE));
    EXPECT_FALSE(buttons.back().pressed);
}

TEST_F(WlrootsTest, CompositorGoneMeansNoPermissionAndNoCrash) {
    ASSERT_EQ(backend->inject_key(Key::A, true, 0), InjectStatus::Ok);
    recorder.reset();
    sway->kill();
    EXPECT_EQ(backend->inject_key(Key::A, false, 0), InjectStatus::NoPermission);
    EXPECT_EQ(backend->inject_text("x"), InjectStatus::NoPermission);
    EXPECT_EQ(backend->inject_mouse_move(screen, 0.5, 0.5, 0), InjectStatus::NoPermission);
    EXPECT_FALSE(backend->permission_ok());
    EXPECT_TRUE(backend->list_displays().empty());
    EXPECT_TRUE(backend->selftest_mouse_move().has_value());
    backend->reset_input_state();
    EXPECT_TRUE(state().pressed_keys().empty());
}

}  // namespace
}  // namespace zv::wltest
