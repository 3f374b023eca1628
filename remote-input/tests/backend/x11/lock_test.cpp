// The local lock: the local user's keys and clicks reach no application while the helper's
// input still does; Ctrl+Shift+Q from the grabbed keyboard raises the hotkey flag; devices
// re-attached while locked stay locked; what the local user held at lock time is let go; each
// backend has a lock of its own, which ends with it.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "x11_fixture.h"

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include "backend/x11/keymap.h"
#include "service/log.h"

namespace zv::x11test {
namespace {

class LockTest : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        user = LocalUser::open(server->display(), &error);
        ASSERT_TRUE(user) << error;
    }
    void TearDown() override {
        user.reset();
        X11Test::TearDown();
    }

    // The helper types `marker`; once it arrives, everything the local user sent before it
    // has been delivered too (the server handles both in order).
    void await_marker(Key marker) {
        user->sync();
        ASSERT_EQ(backend->inject_key(marker, true, 0), InjectStatus::Ok);
        ASSERT_EQ(backend->inject_key(marker, false, 0), InjectStatus::Ok);
        const KeyCode code = code_of(x11::keysym_of(marker));
        ASSERT_TRUE(recorder->wait_for(
            [&](const auto& events) {
                for (const Event& e : events) {
                    if (e.kind == Event::Kind::KeyUp && e.detail == code) return true;
                }
                return false;
            },
            EVENT_WAIT));
    }

    std::vector<unsigned> pressed_codes() {
        std::vector<unsigned> out;
        for (const Event& e : only(recorder->events(), {Event::Kind::KeyDown})) {
            out.push_back(e.detail);
        }
        return out;
    }
    std::vector<unsigned> pressed_buttons() {
        std::vector<unsigned> out;
        for (const Event& e : only(recorder->events(), {Event::Kind::Press})) {
            out.push_back(e.detail);
        }
        return out;
    }

    bool hotkey_raised() {
        return eventually([&] { return hotkey->raised(); }, EVENT_WAIT);
    }

    std::unique_ptr<LocalUser> user;
};

TEST_F(LockTest, BlocksTheLocalUserButNotTheHelper) {
    // Unlocked, the local user's input arrives.
    user->key(XK_l, true);
    user->key(XK_l, false);
    await_marker(Key::M);
    EXPECT_EQ(pressed_codes(), (std::vector<unsigned>{code_of(XK_l), code_of(XK_m)}));
    recorder->clear();

    backend->set_lock(true);
    user->key(XK_x, true);
    user->key(XK_x, false);
    user->button(1, true);
    user->button(1, false);
    user->move_by(25, 25);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Right, true, 0.5, 0.5, 0),
              InjectStatus::Ok);
    ASSERT_EQ(backend->inject_mouse_button(screen, MouseButton::Right, false, 0.5, 0.5, 0),
              InjectStatus::Ok);
    await_marker(Key::Y);
    EXPECT_EQ(pressed_codes(), std::vector<unsigned>{code_of(XK_y)});
    EXPECT_EQ(pressed_buttons(), std::vector<unsigned>{3});
    for (const Event& e : only(recorder->events(), {Event::Kind::Move})) {
        EXPECT_EQ(e.x, 960) << describe(e);
    }
    EXPECT_FALSE(hotkey->raised());
    recorder->clear();

    backend->set_lock(false);
    user->key(XK_z, true);
    user->key(XK_z, false);
    user->button(2, true);
    user->button(2, false);
    await_marker(Key::M);
    EXPECT_EQ(pressed_codes(), (std::vector<unsigned>{code_of(XK_z), code_of(XK_m)}));
    EXPECT_EQ(pressed_buttons(), std::vector<unsigned>{2});
}

TEST_F(LockTest, HotkeyFromTheGrabbedKeyboardRaisesTheFlag) {
    backend->set_lock(true);
    // Ctrl+Q alone and Shift+Q alone are swallowed without it.
    user->chord({XK_Control_L, XK_q});
    user->chord({XK_Shift_L, XK_q});
    await_marker(Key::A);
    EXPECT_FALSE(hotkey->raised());
    user->chord({XK_Control_L, XK_Shift_L, XK_q});
    EXPECT_TRUE(hotkey_raised());
    await_marker(Key::B);
    EXPECT_EQ(pressed_codes(), (std::vector<unsigned>{code_of(XK_a), code_of(XK_b)}));

    // Another engagement starts with the flag down; extra modifiers still count.
    backend->set_lock(true);
    EXPECT_FALSE(hotkey->raised());
    user->chord({XK_Control_L, XK_Shift_L, XK_Super_L, XK_q});
    EXPECT_TRUE(hotkey_raised());

    // Released, the same chord reaches the application and is no hotkey.
    backend->set_lock(false);
    hotkey->clear();
    user->chord({XK_Control_L, XK_Shift_L, XK_q});
    await_marker(Key::C);
    EXPECT_FALSE(hotkey->raised());
    const auto codes = pressed_codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), code_of(XK_q)), codes.end());
}

TEST_F(LockTest, DeviceReattachedWhileLockedIsGrabbedAgain) {
    backend->set_lock(true);
    // Float the keyboard and attach it again: a hierarchy change the lock must follow.
    XIDetachSlaveInfo detach{XIDetachSlave, user->keyboard_id()};
    XIChangeHierarchy(probe, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&detach), 1);
    XSync(probe, False);
    int masters = 0;
    int keyboard_master = 3;
    XIDeviceInfo* devices = XIQueryDevice(probe, XIAllMasterDevices, &masters);
    for (int i = 0; i < masters; ++i) {
        if (devices[i].use == XIMasterKeyboard) keyboard_master = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    XIAttachSlaveInfo attach{XIAttachSlave, user->keyboard_id(), keyboard_master};
    XIChangeHierarchy(probe, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&attach), 1);
    XSync(probe, False);
    // The lock thread re-grabs on the hierarchy event.
    ASSERT_TRUE(eventually([&] { return grabbed(probe, user->keyboard_id()); }, EVENT_WAIT));
    user->key(XK_x, true);
    user->key(XK_x, false);
    await_marker(Key::Y);
    EXPECT_EQ(pressed_codes(), std::vector<unsigned>{code_of(XK_y)});
    user->chord({XK_Control_L, XK_Shift_L, XK_q});
    EXPECT_TRUE(hotkey_raised());
}

TEST_F(LockTest, WhatTheLocalUserHoldsAtLockTimeIsLetGo) {
    user->key(XK_Shift_L, true);
    user->button(1, true);
    user->sync();
    ASSERT_NE(pointer_mask() & Button1Mask, 0u);
    backend->set_lock(true);
    // The helper's 'a' is not shifted, and its click is not part of the user's drag.
    ASSERT_EQ(backend->inject_key(Key::A, true, 0), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_key(Key::A, false, 0), InjectStatus::Ok);
    await_marker(Key::B);
    const auto presses = only(recorder->events(), {Event::Kind::KeyDown});
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back().text, "b");
    EXPECT_EQ(presses.back().state & ShiftMask, 0u);
    EXPECT_EQ(pointer_mask() & Button1Mask, 0u);
    user->key(XK_Shift_L, false);
    user->button(1, false);
    backend->set_lock(false);
    user->sync();
    EXPECT_TRUE(keys_down().empty());
    EXPECT_EQ(pointer_mask() & (Button1Mask | Button2Mask | Button3Mask), 0u);
}

TEST_F(LockTest, AGrabAnotherClientHoldsIsWarnedOfAndTakenOnceFree) {
    const std::string log_path =
        ::testing::TempDir() + "/zv_x11in_lock_" + std::to_string(::getpid()) + ".log";
    log::init_with_value(log_path);
    Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_NE(other, nullptr);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{user->keyboard_id(), static_cast<int>(sizeof bits), bits};
    ASSERT_EQ(XIGrabDevice(other, user->keyboard_id(), DefaultRootWindow(other), CurrentTime, None,
                           XIGrabModeAsync, XIGrabModeAsync, False, &mask),
              Success);
    XSync(other, False);

    backend->set_lock(true);
    const auto times_logged = [&](const std::string& needle) {
        (void)log::flush();
        std::FILE* f = std::fopen(log_path.c_str(), "r");
        if (f == nullptr) return 0;
        std::string text(1 << 16, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        int n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    const auto logged = [&](const std::string& needle) { return times_logged(needle) > 0; };
    const std::string warning = " [WARN] input lock: device " +
                                std::to_string(user->keyboard_id()) + " could not be grabbed";
    EXPECT_TRUE(logged(warning));
    // Still refused over several watchdog cycles (each one tried): said once.
    for (int i = 0; i < 3; ++i) {
        (void)backend->release_stuck_buttons(5s);
        (void)backend->list_displays();
    }
    EXPECT_EQ(times_logged(warning), 1);

    XIUngrabDevice(other, user->keyboard_id(), CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(eventually(
        [&] {
            (void)backend->release_stuck_buttons(5s);
            return grabbed(probe, user->keyboard_id());
        },
        EVENT_WAIT));
    EXPECT_TRUE(
        eventually([&] { return logged(" [INFO] input lock: every device grabbed"); }, EVENT_WAIT));
    user->key(XK_x, true);
    user->key(XK_x, false);
    await_marker(Key::Y);
    EXPECT_EQ(pressed_codes(), std::vector<unsigned>{code_of(XK_y)});
    XCloseDisplay(other);
    std::remove(log_path.c_str());
}

TEST_F(LockTest, EachBackendLocksItsOwnServerAndItsLockEndsWithIt) {
    std::string error;
    const auto second = Xvfb::start({}, &error);
    ASSERT_TRUE(second) << error;
    const std::unique_ptr<LocalUser> second_user = LocalUser::open(second->display(), &error);
    ASSERT_TRUE(second_user) << error;
    const auto other_hotkey = std::make_shared<HotkeyFlag>();
    auto other = make_x11_backend_for(second->display(), {}, 50ms, other_hotkey);

    backend->set_lock(true);
    other->set_lock(true);
    const auto both = [&] {
        return grabbed(probe, user->keyboard_id()) &&
               grabbed(second_user->display(), second_user->keyboard_id());
    };
    EXPECT_TRUE(eventually(both, EVENT_WAIT));
    // The hotkey on one server raises that backend's flag alone.
    for (const KeyCode code : {37, 50, 24}) second_user->key_code(code, true);
    for (const KeyCode code : {24, 50, 37}) second_user->key_code(code, false);
    second_user->sync();
    EXPECT_TRUE(eventually([&] { return other_hotkey->raised(); }, EVENT_WAIT));
    EXPECT_FALSE(hotkey->raised());

    // A backend that goes while locked takes its grab with it; the other keeps its own.
    other.reset();
    EXPECT_TRUE(eventually(
        [&] { return !grabbed(second_user->display(), second_user->keyboard_id()); }, EVENT_WAIT));
    EXPECT_TRUE(grabbed(probe, user->keyboard_id()));
}

}  // namespace
}  // namespace zv::x11test
