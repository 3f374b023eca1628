// The demo's GNOME step: a private headless mutter with our recording client on it, a short host
// session driven through the real helper under ZV_PLATFORM=gnome (move, click, scroll, type),
// and what the client saw. Usage: zv-gnome-demo <path to zv-remote-input>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "backend/gnome/backend.h"
#include "child_process.h"
#include "demo_script.h"
#include "mutter.h"
#include "recorder.h"

namespace {

using zv::e2e::Millis;
constexpr Millis WAIT{10000};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <zv-remote-input>\n", argv[0]);
        return 2;
    }
    std::string error;
    auto mutter = zv::gnometest::Mutter::start({}, &error);
    if (!mutter) {
        std::fprintf(stderr, "cannot start mutter: %s\n", error.c_str());
        return 1;
    }
    auto recorder = zv::wltest::Recorder::start(mutter->display(), &error);
    if (!recorder) {
        std::fprintf(stderr, "cannot start the recording client: %s\n", error.c_str());
        return 1;
    }
    // mutter zooms a new window in from the centre; input lands where it was sent once it ends.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf(
        "headless mutter on %s (bus %s), monitor Meta-0 1280x720; the recording client "
        "is full-screen\n",
        mutter->display().c_str(), mutter->bus().c_str());

    zv::e2e::SpawnOptions options;
    options.env = {{"ZV_PLATFORM", "gnome"},
                   {"WAYLAND_DISPLAY", mutter->display()},
                   {"DBUS_SESSION_BUS_ADDRESS", mutter->bus()},
                   {"XDG_RUNTIME_DIR", mutter->runtime_dir()}};
    auto helper = zv::e2e::Child::spawn(argv[1], options, &error);
    if (!helper) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto displays =
        zv::make_gnome_backend_for(mutter->bus(), mutter->display())->list_displays();
    const std::string id = displays.empty() ? "0" : std::to_string(displays.front().id);
    // Every character of it is on mutter's US keymap, the euro sign on its third level.
    const std::string text = "Hello, GNOME! 100€";
    std::vector<std::string> script = zv::e2e::demo_opening(id);
    script.insert(
        script.end(),
        {
            R"({"type":"wheel","seq":6,"direction":"down","notches":2,"x":0.5,"y":0.5,"mods":0})",
            R"({"type":"text","seq":7,"chars":")" + text + R"("})",
            R"({"type":"key_down","seq":8,"key":"a","mods":4})",
            R"({"type":"key_up","seq":9,"key":"a","mods":0})",
            R"({"type":"key_down","seq":10,"key":"enter","mods":0})",
            R"({"type":"key_up","seq":11,"key":"enter","mods":0})",
            R"({"type":"session_end","seq":12,"token":"secret-token"})",
        });
    const bool answered = zv::e2e::run_demo_script(*helper, script, WAIT, [&](std::size_t i) {
        // The helper's session makes mutter's virtual devices; the client learns of them a
        // moment later, and input before that is lost.
        if (i == 1 && (!recorder->wait_for_keyboard(WAIT) || !recorder->wait_for_pointer(WAIT))) {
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
