// A private headless sway per test, the recording client on it, and the wlroots backend aimed at
// it. The backend is the only thing that knows it is not the host's WAYLAND_DISPLAY.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/wlroots/backend.h"
#include "backend/wlroots/wlroots_backend.h"
#include "recorder.h"
#include "service/backend.h"
#include "sway.h"

namespace zv::wltest {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds EVENT_WAIT{5000};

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
    return only(events, {kind}).size();
}

class WlrootsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sway = Sway::start({}, &error);
        ASSERT_TRUE(sway) << error;
        recorder = Recorder::start(sway->display(), &error);
        ASSERT_TRUE(recorder) << error;
        backend = make_wlroots_backend_for(sway->display(), [this] { return now; });
        ASSERT_TRUE(backend->permission_ok());
        const std::vector<DisplayInfo> displays = backend->list_displays();
        ASSERT_EQ(displays.size(), 1u);
        screen = displays.front();
        // Keys and motion sent before the recorder has its devices are lost.
        ASSERT_TRUE(recorder->wait_for_keyboard(EVENT_WAIT));
        ASSERT_TRUE(recorder->wait_for_pointer(EVENT_WAIT));
    }

    // Waits until the recorder has seen `n` events of `kind`.
    bool wait_count(Event::Kind kind, std::size_t n) {
        return recorder->wait_for(
            [&](const std::vector<Event>& events) { return count_of(events, kind) >= n; },
            EVENT_WAIT);
    }

    const InputState& state() const {
        return static_cast<const wlroots::WlrootsBackend&>(*backend).state();
    }

    std::unique_ptr<Sway> sway;
    std::unique_ptr<Recorder> recorder;
    Instant now{};
    std::unique_ptr<InputBackend> backend;
    DisplayInfo screen;
};

}  // namespace zv::wltest
