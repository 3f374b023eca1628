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
    const std::vector<std::string> script = {
        R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})",
        R"({"type":"session_start","seq":2,"session_id":"demo","token":"secret-token","display_id":)" +
            id + R"(,"lock_input":true})",
        R"({"type":"mouse_move","seq":3,"x":0.25,"y":0.25,"mods":0})",
        R"({"type":"mouse_button","seq":4,"button":"left","action":"down","x":0.25,"y":0.25,"mods":0})",
        R"({"type":"mouse_button","seq":5,"button":"left","action":"up","x":0.25,"y":0.25,"mods":0})",
        R"({"type":"mouse_button","seq":6,"button":"left","action":"down","x":0.5,"y":0.5,"mods":1})",
        R"({"type":"mouse_move","seq":7,"x":0.6,"y":0.55,"mods":1})",
        R"({"type":"mouse_move","seq":8,"x":0.7,"y":0.6,"mods":1})",
        R"({"type":"mouse_button","seq":9,"button":"left","action":"up","x":0.7,"y":0.6,"mods":0})",
        R"({"type":"text","seq":10,"chars":")" + text + R"("})",
        R"({"type":"key_down","seq":11,"key":"enter","mods":0})",
        R"({"type":"key_up","seq":12,"key":"enter","mods":0})",
        R"({"type":"session_end","seq":13,"token":"secret-token"})",
    };
    int status = 0;
    for (const std::string& request : script) {
        std::printf("host -> helper: %s\n", request.c_str());
        helper->write_all(zv::e2e::frame(request));
        const auto reply = zv::e2e::read_frame(*helper, WAIT);
        std::printf("helper -> host: %s\n", reply.value_or("(no reply)").c_str());
        if (!reply) status = 1;
    }
    const bool typed = recorder->wait_for_text(text + "\r", std::chrono::milliseconds(5000));
    helper->close_stdin();
    const auto exit_status = helper->wait(WAIT);
    std::printf("helper exited with status %d\n", exit_status.value_or(-1));
    std::printf("helper log (stderr):\n%s", helper->stderr_to_end(WAIT).c_str());

    std::printf("the application saw:\n");
    for (const zv::x11test::Event& e : recorder->events()) {
        std::printf("  %s\n", zv::x11test::describe(e).c_str());
    }
    std::string shown = recorder->text();
    if (!shown.empty() && shown.back() == '\r') shown.replace(shown.size() - 1, 1, "\\r");
    std::printf("text the application received: \"%s\" (%s)\n", shown.c_str(),
                typed ? "exact" : "NOT what was sent");
    return typed && status == 0 && exit_status == 0 ? 0 : 1;
}
