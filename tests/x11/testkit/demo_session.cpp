// The demo's X11 step: a private Xvfb with our recording application on it, a short host
// session driven through the real helper under ZV_PLATFORM=x11 (move, click, drag, type), and
// what the application saw. Usage: zv-x11-demo <path to zv-remote-input>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_script.h"
#include "recorder.h"
#include "xvfb.h"

namespace {

using zv::e2e::Millis;
constexpr Millis WAIT{5000};

std::string first_monitor(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return "0";
    int count = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    const std::string id = std::to_string(count > 0 ? m[0].name : 0);
    if (m != nullptr) XRRFreeMonitors(m);
    XCloseDisplay(d);
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <zv-remote-input>\n", argv[0]);
        return 2;
    }
    std::string error;
    auto server = zv::x11test::Xvfb::start({}, &error);
    if (!server) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", error.c_str());
        return 1;
    }
    auto recorder = zv::x11test::Recorder::start(server->display(), &error);
    if (!recorder) {
        std::fprintf(stderr, "cannot start the recording application: %s\n", error.c_str());
        return 1;
    }
    std::printf("Xvfb on %s, 1920x1080; the recording application has a full-screen window\n",
                server->display().c_str());

    zv::e2e::SpawnOptions options;
    options.env = {{"ZV_PLATFORM", "x11"}, {"DISPLAY", server->display()}};
    auto helper = zv::e2e::Child::spawn(argv[1], options, &error);
    if (!helper) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string id = first_monitor(server->display());
    const std::string text = "Hello, 世界 😀 é";
    std::vector<std::string> script = zv::e2e::demo_opening(id);
    script.insert(script.end(), {
        R"({"type":"mouse_button","seq":6,"button":"left","action":"down","x":0.5,"y":0.5,"mods":1})",
        R"({"type":"mouse_move","seq":7,"x":0.6,"y":0.55,"mods":1})",
        R"({"type":"mouse_move","seq":8,"x":0.7,"y":0.6,"mods":1})",
        R"({"type":"mouse_button","seq":9,"button":"left","action":"up","x":0.7,"y":0.6,"mods":0})",
        R"({"type":"text","seq":10,"chars":")" + text + R"("})",
        R"({"type":"key_down","seq":11,"key":"enter","mods":0})",
        R"({"type":"key_up","seq":12,"key":"enter","mods":0})",
        R"({"type":"session_end","seq":13,"token":"secret-token"})",
    });
    const bool answered = zv::e2e::run_demo_script(*helper, script, WAIT);
    const bool typed = recorder->wait_for_text(text + "\r", std::chrono::milliseconds(5000));
    const auto exit_status = zv::e2e::end_demo_helper(*helper, WAIT);

    std::printf("the application saw:\n");
    for (const zv::x11test::Event& e : recorder->events()) {
        std::printf("  %s\n", zv::x11test::describe(e).c_str());
    }
    const std::string shown = zv::e2e::shown_text(recorder->text());
    std::printf("text the application received: \"%s\" (%s)\n", shown.c_str(),
                typed ? "exact" : "NOT what was sent");
    return typed && answered && exit_status == 0 ? 0 : 1;
}
