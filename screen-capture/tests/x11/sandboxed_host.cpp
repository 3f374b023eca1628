// A host as a sandbox runs it (in a PID namespace of its own, where getpid() is not the number
// the X server knows): opens its own window, captures the screen excluding itself, and writes
// what the frame shows where its window is.
// usage: zv_capture_sandboxed_host DISPLAY   (ZV_PLATFORM=x11 is set here)
// Writes the library's lines, then "pid=<getpid()> y=<luma at the window's middle>".
#include <unistd.h>
#include <xcb/xcb.h>
#include <zv/xcb_reply.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zv_screen_capture.h"

namespace {

struct Seen {
    std::mutex mutex;
    std::condition_variable arrived;
    int luma = -1;
};

void on_frame(void* ctx, const std::uint8_t* data, std::int32_t, std::int32_t width, std::int32_t,
              double) {
    auto* seen = static_cast<Seen*>(ctx);
    std::lock_guard lock(seen->mutex);
    seen->luma = data[static_cast<std::size_t>(200) * width + 200];
    seen->arrived.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DISPLAY\n", argv[0]);
        return 2;
    }
    setenv("ZV_PLATFORM", "x11", 1);
    setenv("DISPLAY", argv[1], 1);
    xcb_connection_t* c = xcb_connect(argv[1], nullptr);
    if (xcb_connection_has_error(c) != 0) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {0xFF0000, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    (void)zv::own_reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    Seen seen;
    const int result = zv_start_capture(0, static_cast<std::int32_t>(getpid()), 0, 0, 30,
                                        on_frame, &seen);
    int luma = -1;
    if (result == 0) {
        std::unique_lock lock(seen.mutex);
        seen.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen.luma >= 0; });
        luma = seen.luma;
    }
    zv_stop_capture();
    std::fflush(stdout);
    std::printf("pid=%d result=%d y=%d\n", static_cast<int>(getpid()), result, luma);
    xcb_disconnect(c);
    return 0;
}
