// The GNOME backend against a real headless mutter, as a Wayland client of it sees the input.
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "backend/wlroots/backend.h"
#include "gnome_fixture.h"
#include "test_support/wait.h"

namespace zv::gnometest {
namespace {

TEST_F(GnomeInput, TheMonitorIsOneDisplayWithAStableId) {
    EXPECT_EQ(screen.bounds.left, 0);
    EXPECT_EQ(screen.bounds.top, 0);
    EXPECT_EQ(screen.bounds.width, 1280);
    EXPECT_EQ(screen.bounds.height, 720);
    EXPECT_EQ(screen.scale, 1.0);
    EXPECT_EQ(backend->list_displays(), std::vector<DisplayInfo>{screen});
}

TEST_F(GnomeInput, MotionLandsOnTheStreamAndButtonsFollowIt) {
    ASSERT_EQ(backend->inject_mouse_move(screen, 0.25, 0.5, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Right, true, 0.75, 0.25, 0),
              InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Right, false, 0.75, 0.25, 0),
              InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::Button, 2));
    const auto events = recorder->events();
    std::vector<Event> moves;
    for (const Event& e : events)
        if (e.kind == Event::Kind::Motion || e.kind == Event::Kind::Enter) moves.push_back(e);
    ASSERT_GE(moves.size(), 2u);
    const auto saw = [&](double x, double y) {
        for (const Event& e : moves)
            if (e.x == x && e.y == y) return true;
        return false;
    };
    EXPECT_TRUE(saw(320, 360));

    EXPECT_EQ(moves.back().x, 960);
    EXPECT_EQ(moves.back().y, 180);
    const auto buttons = only(events, Event::Kind::Button);
    EXPECT_EQ(buttons[0].code, unsigned(BTN_RIGHT));
    EXPECT_TRUE(buttons[0].pressed);
    EXPECT_FALSE(buttons[1].pressed);

    DisplayInfo gone = screen;
    gone.id += 1000;
    EXPECT_EQ(backend->inject_mouse_move(gone, 0.5, 0.5, 0), InjectStatus::InvalidCoordinates);
}

TEST_F(GnomeInput, WheelSendsDiscreteSteps) {
    const struct {
        WheelDirection direction;
        std::int32_t notches;
        std::uint32_t axis;
        int discrete;
    } cases[] = {{WheelDirection::Down, 3, 0, 3},
                 {WheelDirection::Up, 2, 0, -2},
                 {WheelDirection::Right, 1, 1, 1},
                 {WheelDirection::Left, -2, 1, 2}};
    for (const auto& c : cases) {
        recorder->clear();
        ASSERT_EQ(backend->inject_wheel(screen, c.direction, c.notches, 0.5, 0.5, 0),
                  InjectStatus::Ok);
        // mutter may hand each step to the client in a frame of its own.
        ASSERT_TRUE(recorder->wait_for(
            [&](const std::vector<Event>& events) {
                int steps = 0;
                for (const Event& e : only(events, Event::Kind::Axis))
                    if (e.code == c.axis) steps += e.discrete;
                return steps == c.discrete;
            },
            EVENT_WAIT))
            << "axis " << c.axis << " steps " << c.discrete;
    }
}

TEST_F(GnomeInput, KeysArriveByPositionWithTheirModifiers) {
    const struct {
        Key key;
        ModMask mods;
        std::uint32_t keysym;
        unsigned seen;
    } cases[] = {{Key::A, 0, 'a', 0},
                 {Key::A, MOD_SHIFT, 'A', wltest::SHIFT},
                 {Key::A, MOD_CTRL | MOD_SHIFT, 'A', wltest::CTRL | wltest::SHIFT},
                 {Key::Digit1, MOD_SHIFT, XKB_KEY_exclam, wltest::SHIFT},
                 {Key::Enter, 0, XKB_KEY_Return, 0},
                 {Key::B, MOD_ALT, 'b', wltest::ALT}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(backend->inject_key(c.key, true, c.mods), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(c.key, false, 0), InjectStatus::Ok);
        ++n;
        std::vector<Event> downs;
        ASSERT_TRUE(recorder->wait_for(
            [&](const std::vector<Event>& events) {
                downs.clear();
                for (const Event& e : only(events, Event::Kind::KeyDown)) {
                    if (e.keysym != XKB_KEY_Shift_L && e.keysym != XKB_KEY_Control_L &&
                        e.keysym != XKB_KEY_Alt_L)
                        downs.push_back(e);
                }
                return downs.size() >= n;
            },
            EVENT_WAIT))
            << n;
        EXPECT_EQ(downs.back().keysym, c.keysym) << wltest::describe(downs.back());
        EXPECT_EQ(downs.back().mods, c.seen) << wltest::describe(downs.back());
    }
}

TEST_F(GnomeInput, TextTypesCapitalsAndPunctuationExactly) {
    const std::string text = "Hello, World! (x+y)=\"z\" ~#@\tend\n";
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("Hello, World! (x+y)=\"z\" ~#@\tend\r", EVENT_WAIT))
        << recorder->text();
}

TEST_F(GnomeInput, TextTypesWhatItSaysWhileTheHelperHoldsShift) {
    ASSERT_EQ(backend->inject_key(Key::Shift, true, MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_text("ab"), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::C, true, MOD_SHIFT), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::C, false, MOD_SHIFT), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("abC", EVENT_WAIT)) << recorder->text();
}

TEST_F(GnomeInput, TextSkipsWhatTheKeymapLacksAndSaysSo) {
    ASSERT_EQ(backend->inject_text("Grüße €π 日本 ok"), InjectStatus::InvalidCoordinates);
    // The US keymap mutter uses has the euro sign on its third level.
    EXPECT_TRUE(recorder->wait_for_text("Gre €  ok", EVENT_WAIT)) << recorder->text();
}

class GnomeInputDe : public GnomeInput {
protected:
    void SetUp() override { start({1280, 720, 0, 0, "de"}); }
};

TEST_F(GnomeInputDe, TextUsesTheGermanLevelsAndAltGr) {
    EXPECT_EQ(backend->inject_text("Grüße, Zy@€ {ok}"), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("Grüße, Zy@€ {ok}", EVENT_WAIT)) << recorder->text();
    // Positional keys stay US positions: the key right of T is Z on a German keymap.
    recorder->clear();
    ASSERT_EQ(backend->inject_key(Key::Y, true, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::Y, false, 0), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text("z", EVENT_WAIT)) << recorder->text();
}

TEST(GnomeDisplays, TwoMonitorsAreTwoDisplaysSideBySideEachWithItsStream) {
    std::string error;
    auto mutter = Mutter::start({1280, 720, 800, 600, "us"}, &error);
    ASSERT_TRUE(mutter) << error;
    auto backend = make_gnome_backend_for(mutter->bus(), mutter->display());
    const std::vector<DisplayInfo> displays = backend->list_displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, 1u);
    EXPECT_EQ(displays[1].id, 2u);
    EXPECT_EQ(displays[0].bounds.width, 1280);
    EXPECT_EQ(displays[1].bounds.width, 800);
    EXPECT_EQ(displays[1].bounds.height, 600);
    // Side by side, in mutter's order.
    EXPECT_EQ(displays[1].bounds.left, displays[0].bounds.left + displays[0].bounds.width);
    for (const DisplayInfo& display : displays) {
        EXPECT_EQ(backend->inject_mouse_move(display, 0.5, 0.5, 0), InjectStatus::Ok) << display.id;
    }
    EXPECT_EQ(backend->list_displays(), displays);
}

TEST_F(GnomeInput, TheLockIsRefusedWithItsReason) {
    EXPECT_EQ(backend->lock_unavailable(), std::string(LOCK_UNSUPPORTED));
    EXPECT_EQ(backend->selftest_mouse_move(), std::nullopt);
}

TEST_F(GnomeInput, WhenMutterDiesCallsFailAndNothingHangs) {
    ASSERT_EQ(backend->inject_key(Key::A, true, 0), InjectStatus::Ok);
    mutter->kill_mutter();
    // A call to a name that has gone fails at once; the bound is the call deadline.
    EXPECT_TRUE(test::eventually(
        [&] { return backend->inject_key(Key::A, false, 0) == InjectStatus::NoPermission; },
        std::chrono::seconds(20)));
    EXPECT_FALSE(backend->permission_ok());
    EXPECT_TRUE(backend->list_displays().empty());
}

}  // namespace
}  // namespace zv::gnometest
