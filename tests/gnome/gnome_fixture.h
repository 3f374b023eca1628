// A private headless mutter per test, the recording client on it, and the GNOME backend aimed at
// its bus and socket.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/gnome/backend.h"
#include "mutter.h"
#include "recorder.h"
#include "service/backend.h"
#include "test_support/wait.h"

namespace zv::gnometest {

using wltest::Event;
using wltest::Recorder;

// Events arrive within milliseconds; the limit only stops a hang.
inline constexpr std::chrono::milliseconds EVENT_WAIT{10000};

inline std::vector<Event> only(const std::vector<Event>& events, Event::Kind kind) {
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

class GnomeInput : public ::testing::Test {
protected:
    void start(const MutterOptions& options) {
        std::string error;
        mutter = Mutter::start(options, &error);
        ASSERT_TRUE(mutter) << error;
        // mutter tells a client of the seat's devices when it binds the seat: the session's
        // virtual devices exist before the recorder starts.
        backend = make_gnome_backend_for(mutter->bus(), mutter->display());
        ASSERT_TRUE(backend->permission_ok());
        recorder = Recorder::start(mutter->display(), &error);
        ASSERT_TRUE(recorder) << error;
        const std::vector<DisplayInfo> displays = backend->list_displays();
        ASSERT_EQ(displays.size(), 1u);
        screen = displays.front();
        ASSERT_TRUE(recorder->wait_for_pointer(EVENT_WAIT)) << mutter->log_tail();
        ASSERT_TRUE(recorder->wait_for_keyboard(EVENT_WAIT)) << mutter->log_tail();
        // mutter maps a new window with a zoom from the centre, and input through the zoomed
        // window lands elsewhere: wait until a point arrives where it was sent.
        ASSERT_TRUE(test::eventually(
            [&] {
                recorder->clear();
                (void)backend->inject_mouse_move(screen, 0.5, 0.5, 0);
                (void)backend->inject_mouse_move(screen, 0.25, 0.25, 0);
                return recorder->wait_for(
                    [](const std::vector<Event>& events) {
                        for (const Event& e : events)
                            if (e.kind == Event::Kind::Motion && e.x == 320 && e.y == 180)
                                return true;
                        return false;
                    },
                    std::chrono::milliseconds(100));
            },
            EVENT_WAIT));
        recorder->clear();
    }
    void SetUp() override { start({}); }
    void TearDown() override {
        backend.reset();
        recorder.reset();
        mutter.reset();
    }

    bool wait_count(Event::Kind kind, std::size_t n) {
        return recorder->wait_for(
            [&](const std::vector<Event>& events) { return only(events, kind).size() >= n; },
            EVENT_WAIT);
    }

    std::unique_ptr<Mutter> mutter;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<InputBackend> backend;
    DisplayInfo screen;
};

}  // namespace zv::gnometest
