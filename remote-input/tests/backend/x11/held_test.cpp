// What other XTest clients leave held: a helper killed mid-session keeps its keys and buttons
// down on the XTEST devices (a held Ctrl turns the local user's c into Ctrl+C) until a helper
// starts or a session starts; what the local user holds on the hardware is theirs.
#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zv::x11test {
namespace {

class HeldTest : public X11Test {
protected:
    // Plays a helper that was killed holding Ctrl (its repeat off, as held keys are, and
    // recorded on the root as a helper records it) and the left button.
    void killed_helper_holds() {
        Display* other = XOpenDisplay(server->display().c_str());
        ASSERT_NE(other, nullptr);
        const KeyCode ctrl = XKeysymToKeycode(other, XK_Control_L);
        XKeyboardControl control{};
        control.key = ctrl;
        control.auto_repeat_mode = AutoRepeatModeOff;
        XChangeKeyboardControl(other, KBKey | KBAutoRepeatMode, &control);
        const unsigned char off[] = {static_cast<unsigned char>(ctrl)};
        XChangeProperty(other, DefaultRootWindow(other),
                        XInternAtom(other, "_ZV_REMOTE_INPUT_REPEAT_OFF", False), XA_CARDINAL, 8,
                        PropModeReplace, off, 1);
        XTestFakeKeyEvent(other, ctrl, True, CurrentTime);
        XTestFakeButtonEvent(other, 1, True, CurrentTime);
        XSync(other, False);
        XCloseDisplay(other);
        XSync(probe, False);
        const std::vector<KeyCode> down = keys_down();
        ASSERT_NE(std::find(down.begin(), down.end(), code_of(XK_Control_L)), down.end());
        ASSERT_NE(pointer_mask() & Button1Mask, 0u);
    }

    bool repeats(KeyCode code) {
        XKeyboardState keyboard{};
        XGetKeyboardControl(probe, &keyboard);
        return (keyboard.auto_repeats[code / 8] & (1 << (code % 8))) != 0;
    }
};

TEST_F(HeldTest, AStartingHelperReleasesWhatTheXTestDevicesHold) {
    killed_helper_holds();
    auto fresh = make_x11_backend_for(server->display());
    ASSERT_TRUE(fresh->permission_ok());
    settle();
    XSync(probe, False);
    EXPECT_TRUE(keys_down().empty());
    EXPECT_EQ(pointer_mask() & Button1Mask, 0u);
    EXPECT_TRUE(repeats(code_of(XK_Control_L)));
}

TEST_F(HeldTest, EverySessionStartReleasesThemButNotTheLocalUsersKeys) {
    std::string error;
    const std::unique_ptr<LocalUser> user = LocalUser::open(server->display(), &error);
    ASSERT_TRUE(user) << error;
    ASSERT_TRUE(backend->permission_ok());
    // The backend's own Shift stays held through it.
    ASSERT_EQ(backend->inject_key(Key::Shift, true, 0), InjectStatus::Ok);
    user->key(XK_x, true);
    user->sync();
    killed_helper_holds();
    for (const bool lock : {false, true}) {
        backend->set_lock(lock);
        settle();
        // Engaging the lock lets go of what the local user holds too (they are locked out).
        std::vector<KeyCode> held = {code_of(XK_Shift_L)};
        if (!lock) held.push_back(code_of(XK_x));
        std::sort(held.begin(), held.end());
        EXPECT_EQ(keys_down(), held) << "lock " << lock;
        EXPECT_EQ(pointer_mask() & Button1Mask, 0u);
        backend->set_lock(false);
        if (!lock) killed_helper_holds();
    }
    user->key(XK_x, false);
    user->sync();
}

}  // namespace
}  // namespace zv::x11test
