// A small Wayland client of our own that records what it receives: a full-screen xdg toplevel
// showing a known picture (four colour quadrants), pointer enter, motion, buttons and axes, and
// keys decoded through the keymap the compositor hands it (xkbcommon), with modifiers. It
// re-creates its wl_pointer and wl_keyboard on every capabilities event, as the seat's devices
// come and go with the virtual ones. Runs its own connection on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/event_log.h"

struct wl_display;

namespace zv::wltest {

// The picture: quadrants in XRGB8888.
constexpr std::uint32_t TOP_LEFT = 0xFFFF0000;      // red
constexpr std::uint32_t TOP_RIGHT = 0xFF00FF00;     // green
constexpr std::uint32_t BOTTOM_LEFT = 0xFF0000FF;   // blue
constexpr std::uint32_t BOTTOM_RIGHT = 0xFFFFFFFF;  // white

// Modifier bits of a key event, from the modifier names of whatever keymap is active.
enum Mods : unsigned { SHIFT = 1, CTRL = 2, ALT = 4, LOGO = 8, CAPS = 16 };

struct Event {
    enum class Kind { Enter, Leave, Motion, Button, Axis, KeyDown, KeyUp, Modifiers };
    Kind kind = Kind::Motion;
    double x = 0;  // surface coordinates (Enter, Motion); the surface fills the output
    double y = 0;
    std::uint32_t code = 0;    // button code (Button), evdev key code (KeyDown/KeyUp), axis (Axis)
    bool pressed = false;      // Button
    double value = 0;          // Axis: the continuous value
    int discrete = 0;          // Axis: the discrete steps sent with it in the same frame
    std::uint32_t keysym = 0;  // KeyDown/KeyUp, as the keymap decodes it
    std::string text;          // KeyDown: the UTF-8 the key gives
    unsigned mods = 0;         // effective Mods when the key changed (KeyDown/KeyUp, Modifiers)
    std::chrono::steady_clock::time_point at;  // when the recorder read it
};

std::string describe(const Event& event);

class Recorder {
public:
    // Ready when it returns: the window is full-screen, showing the picture. Keys and pointer
    // events need the seat's devices: see wait_for_keyboard / wait_for_pointer.
    static std::unique_ptr<Recorder> start(const std::string& display,
                                           std::string* error = nullptr);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Waits until the recorder holds the keyboard focus (wl_keyboard.enter with a keymap):
    // keys sent before it are lost.
    bool wait_for_keyboard(std::chrono::milliseconds timeout) const;
    // Waits until the compositor knows the recorder's wl_pointer.
    bool wait_for_pointer(std::chrono::milliseconds timeout) const;

    // The events and the text, as testkit::EventLog keeps them.
    std::vector<Event> events() const { return log_.events(); }
    std::string text() const { return log_.text(); }
    void clear() { log_.clear(); }
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout) const {
        return log_.wait_for(done, timeout);
    }
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
        return log_.wait_for_text(text, timeout);
    }
    // The surface's size in surface coordinates, as the compositor configured it, from when
    // the compositor has the buffer of that size.
    int width() const;
    int height() const;
    // How many keymaps the compositor has sent (a new one each time the active keyboard's
    // keymap changes).
    std::size_t keymaps() const;
    // Stops reading from the compositor until resumed: an application that is busy elsewhere.
    void pause_reading(bool paused);
    // The compositor ended the recorder's connection.
    bool lost() const;
    void on_event(std::function<void(const Event&)> callback) {
        log_.on_event(std::move(callback));
    }

    struct State;  // the Wayland objects, owned by the recorder's thread

private:
    Recorder() = default;
    void run();
    void tell(char what);

    std::unique_ptr<State> state_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    testkit::EventLog<Event> log_;
    // Guarded by the log's lock.
    bool keyboard_ready_ = false;
    bool pointer_ready_ = false;
    int width_ = 0;
    int height_ = 0;
    std::size_t keymaps_ = 0;
    bool lost_ = false;

    friend struct RecorderAccess;
};

}  // namespace zv::wltest
