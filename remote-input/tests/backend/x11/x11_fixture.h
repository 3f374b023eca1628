// A private X server per test, the recording application on it, and the X11 backend aimed at
// it. The backend is the only thing that knows it is not the host's DISPLAY.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "backend/x11/backend.h"
#include "service/backend.h"
#include "service/hotkey.h"
#include "local_user.h"
#include "recorder.h"
#include "xvfb.h"
#include "test_support/wait.h"

namespace zv::x11test {

using namespace std::chrono_literals;
using test::eventually;

inline constexpr std::chrono::milliseconds EVENT_WAIT{5000};

// Events of the given kinds, in order.
inline std::vector<Event> only(const std::vector<Event>& events,
                               std::initializer_list<Event::Kind> kinds) {
    std::vector<Event> out;
    for (const Event& e : events) {
        for (const Event::Kind k : kinds) {
            if (e.kind == k) out.push_back(e);
        }
    }
    return out;
}

inline std::size_t count_of(const std::vector<Event>& events, Event::Kind kind) {
    std::size_t n = 0;
    for (const Event& e : events) n += e.kind == kind ? 1 : 0;
    return n;
}

// Whether an XInput 2 grab holds the slave `device`: the server then lists it as floating.
inline bool grabbed(Display* display, int device) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, device, &count);
    const bool floating = info != nullptr && count == 1 && info[0].use == XIFloatingSlave;
    if (info != nullptr) XIFreeDeviceInfo(info);
    return floating;
}

class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = Xvfb::start({}, &error);
        ASSERT_TRUE(server) << error;
        recorder = Recorder::start(server->display(), &error);
        ASSERT_TRUE(recorder) << error;
        probe = XOpenDisplay(server->display().c_str());
        ASSERT_NE(probe, nullptr);
        survive_server_loss(probe);
        backend =
            make_x11_backend_for(server->display(), {}, std::chrono::milliseconds(50), hotkey);
        const std::vector<DisplayInfo> displays = backend->list_displays();
        ASSERT_EQ(displays.size(), 1u);
        screen = displays[0];
    }

    void TearDown() override {
        // The backend's lock, if a test engaged it, ends with the backend.
        if (backend) backend->reset_input_state();
        backend.reset();
        recorder.reset();
        if (probe != nullptr) XCloseDisplay(probe);
    }

    // Waits until the recorder has `n` events of `kind`.
    bool wait_count(Event::Kind kind, std::size_t n) {
        return recorder->wait_for([&](const auto& events) { return count_of(events, kind) >= n; },
                                  EVENT_WAIT);
    }

    // Waits until the server has handled everything the backend sent (a round trip on its
    // connection), then everything the probe sent.
    void settle() {
        (void)backend->list_displays();
        XSync(probe, False);
    }

    // Keys currently down on the server's core keyboard.
    std::vector<KeyCode> keys_down() {
        char keys[32] = {};
        XQueryKeymap(probe, keys);
        std::vector<KeyCode> down;
        for (int code = 8; code < 256; ++code) {
            if ((keys[code / 8] & (1 << (code % 8))) != 0) down.push_back(KeyCode(code));
        }
        return down;
    }

    // Where the server has the pointer now, and its buttons and modifiers.
    struct PointerState {
        int x = 0;
        int y = 0;
        unsigned mask = 0;
    };
    PointerState pointer() {
        Window r = None;
        Window c = None;
        int wx = 0;
        int wy = 0;
        PointerState at;
        XQueryPointer(probe, DefaultRootWindow(probe), &r, &c, &at.x, &at.y, &wx, &wy, &at.mask);
        return at;
    }
    unsigned pointer_mask() { return pointer().mask; }

    KeyCode code_of(KeySym sym) { return XKeysymToKeycode(probe, sym); }

    std::unique_ptr<Xvfb> server;
    std::unique_ptr<Recorder> recorder;
    Display* probe = nullptr;
    std::shared_ptr<HotkeyFlag> hotkey = std::make_shared<HotkeyFlag>();  // what the lock raises
    std::unique_ptr<InputBackend> backend;
    DisplayInfo screen;
};

}  // namespace zv::x11test
