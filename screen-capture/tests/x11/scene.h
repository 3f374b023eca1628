// A known scene on a test X server: the root's colour, plain coloured windows, the pointer put
// where a test wants it (XTest), and windows owned by another process of ours.
//
// Threads: one thread at a time. Every call returns once the server has done it.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zv::x11test {

class Scene {
public:
    // nullptr when the server cannot be reached.
    static std::unique_ptr<Scene> open(const std::string& display);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void set_root_colour(std::uint32_t rgb);
    // A mapped window of this process, filled with `rgb`, stacked on top.
    xcb_window_t add_window(int x, int y, int width, int height, std::uint32_t rgb);
    void set_window_colour(xcb_window_t window, std::uint32_t rgb);
    void move_window(xcb_window_t window, int x, int y);
    void raise_window(xcb_window_t window);
    void lower_window(xcb_window_t window);
    void move_pointer(int x, int y);
    // XWarpPointer, as programs move the pointer: no device or raw motion event.
    void warp_pointer(int x, int y);
    // The output "screen" switched to a mode of `width` x `height` (added first when it is not
    // one of the server's), as `xrandr --output screen --mode` does; true when xrandr succeeded.
    bool set_mode(int width, int height);
    // The pointer's image: a solid square of `size` pixels with its hot spot in the middle.
    void set_square_cursor(int size, std::uint32_t rgb);
    // `xrandr --setmonitor NAME WxH+X+Y none` / `xrandr --delmonitor NAME`, as a user makes
    // them; true when xrandr succeeded.
    bool add_monitor(const std::string& name, int x, int y, int width, int height);
    bool delete_monitor(const std::string& name);
    const std::string& display() const { return display_; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

private:
    Scene() = default;
    void sync();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_colormap_t colormap_ = 0;
    std::string display_;
};

struct ForeignWindowOptions {
    int period_ms = 0;       // the window changes its colour that often (0: never)
    bool managed = false;    // a window manager frames it (else override-redirect)
    bool map_later = false;  // the process connects now and shows its window on map()
    // managed: open() returns once the window is mapped and no manager took it yet, for a window
    // manager started afterwards; wait_managed() waits until one took it.
    bool before_manager = false;
    bool answers_clicks = false;  // a button press in it swaps its colour with the complement
};

// A window owned by a child process (the scene-window program), for exclusion by pid.
class ForeignWindow {
public:
    // Returns once the window is mapped on `display` (managed: once the window manager took it;
    // mapLater: once the process is connected); nullptr when the child failed.
    // With a period, the window changes its colour that often (a screen that keeps changing).
    static std::unique_ptr<ForeignWindow> open(const std::string& display, int x, int y, int width,
                                               int height, std::uint32_t rgb, int period_ms = 0);
    static std::unique_ptr<ForeignWindow> open(const std::string& display, int x, int y, int width,
                                               int height, std::uint32_t rgb,
                                               const ForeignWindowOptions& options);
    ~ForeignWindow();  // ends the child and reaps it
    pid_t pid() const { return pid_; }
    // mapLater: shows the window; true once it is on the screen.
    bool map();
    // beforeManager: true once a window manager took the window as its client.
    bool wait_managed();

private:
    pid_t pid_ = -1;
    int control_ = -1;  // the child's standard input; its end closes the window
    int replies_ = -1;  // the child's standard output, while a map is to come
};

// Path of the scene-window program (next to the test binaries).
std::string scene_window_program();

}  // namespace zv::x11test
