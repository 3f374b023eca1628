// The layouts people type on: keys of the vocabulary are the keys at their US positions
// whatever the layout, text arrives exactly whichever group is active, and the release hotkey
// is Ctrl+Shift with the key at the Q position.
#include <cstdlib>
#include <ostream>
#include <thread>

#include "x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "backend/x11/keymap.h"

namespace zv::x11test {
namespace {

struct Layout {
    const char* name;
    const char* layouts;  // as setxkbmap -layout takes them
    int group;            // the group locked active
};

// The test's name in CTest carries the parameter as printed: by name, not by its bytes (which
// hold addresses and so differ from one run to the next).
void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

const Layout LAYOUTS[] = {
    {"us", "us", 0},
    {"de", "de", 0},
    {"fr", "fr", 0},
    {"ru", "ru", 0},
    {"us_ru_second", "us,ru", 1},
    {"il", "il", 0},
    {"us_intl", "us -variant intl", 0},
    {"de_neo", "de -variant neo", 0},
};

class LayoutTest : public X11Test, public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (HasFatalFailure()) return;
        const std::string command = "setxkbmap -display " + server->display() + " -layout " +
                                    GetParam().layouts + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        if (GetParam().group != 0) {
            XkbLockGroup(probe, XkbUseCoreKbd, static_cast<unsigned>(GetParam().group));
        }
        XSync(probe, False);
    }

    int active_group() {
        XkbStateRec state{};
        XkbGetState(probe, XkbUseCoreKbd, &state);
        return state.group;
    }
};

std::string layout_name(const ::testing::TestParamInfo<Layout>& info) {
    return info.param.name;
}

TEST_P(LayoutTest, KeysAreTheKeysAtTheirUsPositions) {
    // A helper that starts on this layout (the other tests follow a change to it).
    backend = make_x11_backend_for(server->display());
    struct Case {
        Key key;
        ModMask mods;
        unsigned code;   // evdev keycode of the US position
        unsigned state;  // modifiers the application sees
    };
    const Case cases[] = {
        {Key::Z, 0, 52, 0},
        {Key::Q, 0, 24, 0},
        {Key::A, 0, 38, 0},
        {Key::Digit1, 0, 10, 0},
        {Key::M, 0, 58, 0},
        {Key::C, MOD_CTRL, 54, ControlMask},
        {Key::Z, MOD_CTRL, 52, ControlMask},
        {Key::Y, MOD_SHIFT, 29, ShiftMask},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(backend->inject_key(c.key, true, c.mods), InjectStatus::Ok)
            << key_wire_name(c.key);
        ASSERT_EQ(backend->inject_key(c.key, false, c.mods), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(Key::Ctrl, false, 0), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(Key::Shift, false, 0), InjectStatus::Ok);
    }
    const std::vector<unsigned> modifiers = {37, 50};
    const auto is_modifier = [&](unsigned code) {
        return std::find(modifiers.begin(), modifiers.end(), code) != modifiers.end();
    };
    std::vector<Event> presses;
    ASSERT_TRUE(recorder->wait_for(
        [&](const auto& events) {
            presses.clear();
            for (const Event& e : events) {
                if (e.kind == Event::Kind::KeyDown && !is_modifier(e.detail)) presses.push_back(e);
            }
            return presses.size() >= std::size(cases);
        },
        EVENT_WAIT));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(presses[i].detail, cases[i].code) << describe(presses[i]);
        EXPECT_EQ(presses[i].state & (ControlMask | ShiftMask), cases[i].state)
            << describe(presses[i]);
    }
    settle();
    EXPECT_TRUE(keys_down().empty());
    EXPECT_EQ(active_group(), GetParam().group);
}

TEST_P(LayoutTest, TextIsTypedExactlyWhicheverGroupIsActive) {
    const std::string text =
        "Hello, World! qwertz azerty 1234567890 @#$%^&*()[]{}|\\/ "
        "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F \xC3\xA9\xC3\xA8\xC3\xA7 "
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC";
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    EXPECT_TRUE(recorder->wait_for_text(text, 20000ms)) << recorder->text();
    // A client keeping a keyboard state of its own (Qt) reads it right too: each keymap change
    // is followed by the state as it was.
    EXPECT_EQ(recorder->own_text(), text);
    // The group the user had active is active again.
    settle();
    EXPECT_EQ(active_group(), GetParam().group);
}

TEST_P(LayoutTest, AShiftTheHostHoldsSurvivesEveryKeymapChange) {
    // Shifted digits typed as text and then as keys with Shift held, across the keymap changes
    // of the text's slots and of their giving back.
    ASSERT_EQ(backend->inject_key(Key::Shift, true, MOD_SHIFT), InjectStatus::Ok);
    const std::string text = "!@#$%^&* \xE4\xB8\x96\xE7\x95\x8C !@#$%^&*";
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    ASSERT_TRUE(recorder->wait_for_text(text, 20000ms)) << recorder->text();
    const std::size_t changes = recorder->mapping_notifies();
    // The watchdog's cycle gives the slots back once the slowest reader is done.
    ASSERT_TRUE(eventually(
        [&] {
            backend->release_stuck_buttons(std::chrono::hours(1));
            settle();
            return recorder->mapping_notifies() > changes;
        },
        EVENT_WAIT));
    EXPECT_EQ(recorder->own_text(), text);
    recorder->clear();
    for (const Key key : {Key::Digit1, Key::Digit2, Key::Digit3}) {
        ASSERT_EQ(backend->inject_key(key, true, MOD_SHIFT), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(key, false, MOD_SHIFT), InjectStatus::Ok);
    }
    ASSERT_EQ(backend->inject_key(Key::Shift, false, 0), InjectStatus::Ok);
    // What the keys type with Shift differs by layout (`!@#` on us, il and us intl).
    ASSERT_TRUE(recorder->wait_for(
        [&](const std::vector<Event>& events) {
            std::size_t typed = 0;
            for (const Event& e : events) typed += e.text.empty() ? 0 : 1;
            return typed >= 3;
        },
        EVENT_WAIT));
    EXPECT_EQ(recorder->own_text(), recorder->text());
    const std::string name = GetParam().name;
    if (name == "us" || name == "il" || name == "us_intl") {
        EXPECT_EQ(recorder->text(), "!@#");
    }
}

TEST_P(LayoutTest, HotkeyIsCtrlShiftAndTheKeyAtTheQPosition) {
    std::string error;
    const std::unique_ptr<LocalUser> user = LocalUser::open(server->display(), &error);
    ASSERT_TRUE(user) << error;
    backend->set_lock(true);
    const KeyCode ctrl = 37;
    const KeyCode shift = 50;
    const KeyCode q_position = 24;
    for (const KeyCode code : {ctrl, shift, q_position}) user->key_code(code, true);
    for (const KeyCode code : {q_position, shift, ctrl}) user->key_code(code, false);
    user->sync();
    EXPECT_TRUE(eventually([&] { return hotkey->raised(); }, EVENT_WAIT));
    backend->set_lock(false);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::ValuesIn(LAYOUTS), layout_name);

}  // namespace
}  // namespace zv::x11test
