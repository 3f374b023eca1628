// One coloured window on an X server, owned by this process, until standard input ends.
// usage: zv_x11_scene_window DISPLAY X Y WIDTH HEIGHT RRGGBB [PERIOD_MS]
// Writes "r" to standard output once the window is on the screen. With a period, the window
// changes its colour that often (a screen that keeps changing, for measurements).
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s DISPLAY X Y WIDTH HEIGHT RRGGBB [PERIOD_MS]\n", argv[0]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(argv[1], nullptr);
    if (xcb_connection_has_error(c) != 0) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 16)),
                                    1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(std::atoi(argv[2])),
                      static_cast<std::int16_t>(std::atoi(argv[3])),
                      static_cast<std::uint16_t>(std::atoi(argv[4])),
                      static_cast<std::uint16_t>(std::atoi(argv[5])), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (write(1, "r", 1) != 1) return 1;
    const int period = argc == 8 ? std::atoi(argv[7]) : 0;
    std::uint32_t colour = values[0];
    pollfd input{0, POLLIN, 0};
    char byte;
    for (;;) {
        if (poll(&input, 1, period > 0 ? period : -1) > 0) {
            if (read(0, &byte, 1) <= 0) break;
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
