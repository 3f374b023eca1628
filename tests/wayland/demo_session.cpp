// The demo's wlroots step: a private headless sway with our recording client on it, a short
// host session driven through the real helper under ZV_PLATFORM=wlroots (move, click, scroll,
// type), and what the client saw. Usage: zv-wlroots-demo <path to zv-remote-input>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/wlroots/backend.h"
#include "child_process.h"
#include "demo_script.h"
#include "recorder.h"
#include "sway.h"

namespace {

using zv::e2e::Millis;
constexpr Millis WAIT{5000};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <zv-remote-input>\n", argv[0]);
        return 2;
    }
    std::string error;
    auto sway = zv::wltest::Sway::start({}, &error);
    if (!sway) {
        std::fprintf(stderr, "cannot start sway: %s\n", error.c_str());
        return 1;
    }
    auto recorder = zv::wltest::Recorder::start(sway->display(), &error);
    if (!recorder) {
        std::fprintf(stderr, "cannot start the recording client: %s\n", error.c_str());
        return 1;
    }
    std::printf("headless sway on %s, output HEADLESS-1 1280x720; the recording client is "
                "full-screen\n",
                sway->display().c_str());

    zv::e2e::SpawnOptions options;
    options.env = {{"ZV_PLATFORM", "wlroots"}, {"WAYLAND_DISPLAY", sway->display()}};
    auto helper = zv::e2e::Child::spawn(argv[1], options, &error);
    if (!helper) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto displays = zv::make_wlroots_backend_for(sway->display())->list_displays();
    const std::string id = displays.empty() ? "0" : std::to_string(displays.front().id);
    const std::string text = "Hello, 世界 😀 é";
    std::vector<std::string> script = zv::e2e::demo_opening(id);
    script.insert(script.end(), {
        R"({"type":"wheel","seq":6,"direction":"down","notches":2,"x":0.5,"y":0.5,"mods":0})",
        R"({"type":"text","seq":7,"chars":")" + text + R"("})",
        R"({"type":"key_down","seq":8,"key":"a","mods":4})",
        R"({"type":"key_up","seq":9,"key":"a","mods":0})",
        R"({"type":"key_down","seq":10,"key":"enter","mods":0})",
        R"({"type":"key_up","seq":11,"key":"enter","mods":0})",
        R"({"type":"session_end","seq":12,"token":"secret-token"})",
    });
    const bool answered = zv::e2e::run_demo_script(*helper, script, WAIT, [&](std::size_t i) {
        // The helper makes its virtual devices when the host first asks; a client learns of a
        // seat's first keyboard and pointer a moment later, and input before that is lost.
        if (i == 0 && (!recorder->wait_for_keyboard(WAIT) || !recorder->wait_for_pointer(WAIT))) {
            std::printf("the recording client never got the seat's keyboard and pointer\n");
            return false;
        }
        return true;
    });
    const std::string expected = text + "A\r";
    const bool typed = recorder->wait_for_text(expected, WAIT);
    const auto exit_status = zv::e2e::end_demo_helper(*helper, WAIT);

    std::printf("the client saw:\n");
    for (const zv::wltest::Event& e : recorder->events()) {
        std::printf("  %s\n", zv::wltest::describe(e).c_str());
    }
    const std::string shown = zv::e2e::shown_text(recorder->text());
    std::printf("text the client received: \"%s\" (%s)\n", shown.c_str(),
                typed ? "exact" : "NOT what was sent");
    return typed && answered && exit_status == 0 ? 0 : 1;
}
