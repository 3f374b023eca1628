// A scripted host session against zv-remote-input: starts the helper as the host application
// does, sends a fixed conversation and prints every frame in both directions and the helper's
// log. Usage: zv-remote-input-host <path to zv-remote-input>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using zv::e2e::Millis;

constexpr Millis TIMEOUT{5000};

struct Step {
    std::string request;
    int replies;  // how many frames the helper answers it with
};

constexpr Millis WATCHDOG_WAIT{5500};

void show(const char* direction, const std::string& body) {
    std::printf("%s %s\n", direction, body.c_str());
}

// Closes the helper's stdin, shows whatever else it writes, its exit status and its log.
int end_session(zv::e2e::Child& child) {
    std::printf("host closes stdin\n");
    child.close_stdin();
    const auto rest = child.read_to_end(TIMEOUT);
    for (const auto& body : zv::e2e::split_frames(rest.value_or(""))) {
        show("helper -> host:", body);
    }
    const auto status = child.wait(TIMEOUT);
    std::printf("helper exited with status %d\n", status.value_or(-1));
    std::printf("helper log (stderr):\n%s", child.stderr_to_end(TIMEOUT).c_str());
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <zv-remote-input>\n", argv[0]);
        return 2;
    }
    std::string error;
    auto child = zv::e2e::Child::spawn(argv[1], {}, &error);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    const std::vector<Step> script = {
        {R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"macos"})", 1},
        {R"({"type":"mouse_move","seq":2,"x":0.5,"y":0.5,"mods":0})", 1},
        {R"({"type":"session_start","seq":3,"session_id":"demo","token":"secret-token","display_id":7})",
         1},
        {R"({"type":"session_start","seq":4,"session_id":"demo","token":"secret-token","display_id":1,"lock_input":true})",
         1},
        {R"({"type":"session_heartbeat","seq":5,"token":"secret-token"})", 0},
        {R"({"type":"mouse_move","seq":6,"x":0.25,"y":0.75,"mods":0})", 1},
        {R"({"type":"mouse_button","seq":7,"button":"left","action":"down","x":0.25,"y":0.75,"mods":0})",
         1},
        {R"({"type":"mouse_button","seq":8,"button":"left","action":"up","x":0.25,"y":0.75,"mods":0})",
         1},
        {R"({"type":"wheel","seq":9,"direction":"down","notches":2,"x":0.5,"y":0.5,"mods":0})", 1},
        {R"({"type":"key_down","seq":10,"key":"c","mods":1})", 1},
        {R"({"type":"key_up","seq":11,"key":"c","mods":1})", 1},
        {R"({"type":"text","seq":12,"chars":"Hello, 世界"})", 1},
        {R"({"type":"state_sync","seq":13,"pressed_keys":[],"mods":0})", 1},
        {R"({"type":"session_heartbeat","seq":14,"token":"wrong"})", 1},
        {R"({"type":"session_end","seq":15,"token":"secret-token"})", 1},
        {R"({"type":"key_down","seq":16,"key":"a","mods":0})", 1},
    };

    int failures = 0;
    for (const Step& step : script) {
        show("host -> helper:", step.request);
        if (!child->write_all(zv::e2e::frame(step.request))) {
            std::printf("write failed\n");
            ++failures;
            break;
        }
        for (int i = 0; i < step.replies; ++i) {
            const auto reply = zv::e2e::read_frame(*child, TIMEOUT);
            if (!reply) {
                std::printf("no reply within %lld ms\n", static_cast<long long>(TIMEOUT.count()));
                ++failures;
                break;
            }
            show("helper -> host:", *reply);
        }
    }
    failures += end_session(*child);

    // The watchdog, seen from the host: one helper left idle announces the display layout at its
    // first check; in another, a session holds a mouse button down and then goes silent, so the
    // button is released (the session start stored the layout, so nothing is announced there).
    std::printf("\n-- watchdog: two helpers, silent for %lld ms\n",
                static_cast<long long>(WATCHDOG_WAIT.count()));
    auto idle = zv::e2e::Child::spawn(argv[1], {}, &error);
    auto held = zv::e2e::Child::spawn(argv[1], {}, &error);
    if (!idle || !held) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string held_script[] = {
        R"({"type":"session_start","seq":1,"session_id":"held","token":"t","display_id":1,"lock_input":false})",
        R"({"type":"mouse_button","seq":2,"button":"left","action":"down","x":0.5,"y":0.5,"mods":0})",
    };
    for (const auto& request : held_script) {
        show("host -> held helper:", request);
        held->write_all(zv::e2e::frame(request));
        const auto reply = zv::e2e::read_frame(*held, TIMEOUT);
        show("held helper -> host:", reply.value_or("<no reply>"));
        if (!reply) ++failures;
    }
    const auto notice = zv::e2e::read_frame(*idle, WATCHDOG_WAIT + TIMEOUT);
    show("idle helper -> host:", notice.value_or("<nothing>"));
    if (!notice) ++failures;
    held->wait_for_stderr("stuck mouse button(s) released", TIMEOUT);
    std::printf("idle helper:\n");
    failures += end_session(*idle);
    std::printf("held helper:\n");
    failures += end_session(*held);

    // A request the helper cannot read ends its run: one protocol error, then an orderly exit.
    std::printf("\n-- a faulty request\n");
    auto faulty = zv::e2e::Child::spawn(argv[1], {}, &error);
    if (!faulty) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const char* request : {R"({"type":"key_down","seq":1,"key":"a","mods":0})",
                                R"({"type":"key_down","seq":-2,"key":"b","mods":0})"}) {
        show("host -> helper:", request);
        faulty->write_all(zv::e2e::frame(request));
        const auto reply = zv::e2e::read_frame(*faulty, TIMEOUT);
        show("helper -> host:", reply.value_or("<no reply>"));
        if (!reply) ++failures;
    }
    failures += end_session(*faulty);
    return failures == 0 ? 0 : 1;
}
