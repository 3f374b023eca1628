// One coloured window on an X server, owned by this process, until standard input ends.
// usage: zv_x11_scene_window DISPLAY X Y WIDTH HEIGHT RRGGBB
// Writes "r" to standard output once the window is on the screen.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DISPLAY X Y WIDTH HEIGHT RRGGBB\n", argv[0]);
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
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    xcb_disconnect(c);
    return 0;
}
