// One coloured window on an X server, owned by this process, until standard input ends.
// usage: zv_x11_scene_window DISPLAY X Y WIDTH HEIGHT RRGGBB [PERIOD_MS [FLAGS]]
// Writes "r" to standard output once the window is on the screen. With a period (0: none), the
// window changes its colour that often (a screen that keeps changing, for measurements).
// FLAGS: "m" a managed window (a window manager frames it; "r" once it marked the window as its
// client), "e" with "m": write "p" once the window is mapped, before any manager took it (for a
// window manager started after it), "l" connect first and write "c", map the window only on an
// "m" read from standard input (a process whose window appears later), "b" swap the colour with
// its complement on every button press in the window (an application answering a click).
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <zv/xcb_reply.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Until the window manager has set WM_STATE on `window`, for at most thirty seconds (a manager
// started on a loaded machine takes it within a quarter of a second).
bool wait_until_managed(xcb_connection_t* c, xcb_window_t window) {
    auto atom =
        zv::own_reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr));
    if (!atom) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        auto state = zv::own_reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr));
        if (state && state->type != XCB_NONE) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || argc > 9) {
        std::fprintf(stderr, "usage: %s DISPLAY X Y WIDTH HEIGHT RRGGBB [PERIOD_MS [FLAGS]]\n",
                     argv[0]);
        return 2;
    }
    const int period = argc >= 8 ? std::atoi(argv[7]) : 0;
    const char* flags = argc == 9 ? argv[8] : "";
    const bool managed = std::strchr(flags, 'm') != nullptr;
    const bool later = std::strchr(flags, 'l') != nullptr;
    const bool clicks = std::strchr(flags, 'b') != nullptr;
    const bool early = managed && std::strchr(flags, 'e') != nullptr;
    xcb_connection_t* c = xcb_connect(argv[1], nullptr);
    if (xcb_connection_has_error(c) != 0) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    char byte;
    if (later) {
        (void)zv::own_reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (write(1, "c", 1) != 1) return 1;
        if (read(0, &byte, 1) != 1 || byte != 'm') return 0;
    }
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 16)),
                                    managed ? 0u : 1u,
                                    clicks ? std::uint32_t{XCB_EVENT_MASK_BUTTON_PRESS} : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(std::atoi(argv[2])),
                      static_cast<std::int16_t>(std::atoi(argv[3])),
                      static_cast<std::uint16_t>(std::atoi(argv[4])),
                      static_cast<std::uint16_t>(std::atoi(argv[5])), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, window);
    (void)zv::own_reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (early && write(1, "p", 1) != 1) return 1;
    if (managed && !wait_until_managed(c, window)) return 1;
    if (write(1, "r", 1) != 1) return 1;
    std::uint32_t colour = values[0];
    pollfd inputs[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    for (;;) {
        bool pressed = false;
        while (auto event = zv::own_reply(xcb_poll_for_event(c))) {
            pressed = pressed || (event->response_type & 0x7F) == XCB_BUTTON_PRESS;
        }
        if (pressed) {
            colour ^= 0xFFFFFF;
            xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
            xcb_clear_area(c, 0, window, 0, 0, 0, 0);
            xcb_flush(c);
            continue;
        }
        if (xcb_connection_has_error(c) != 0) break;
        inputs[0].revents = 0;
        if (poll(inputs, 2, period > 0 ? period : -1) > 0) {
            if ((inputs[0].revents & (POLLIN | POLLHUP)) != 0) {
                if (read(0, &byte, 1) <= 0) break;
            }
            continue;
        }
        colour = (colour + 0x030507) & 0xFFFFFF;
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        xcb_flush(c);
    }
    xcb_disconnect(c);
    return 0;
}
