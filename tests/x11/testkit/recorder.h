// A small X application of our own that records what it receives: a full-screen window with the
// input focus, pointer motion, buttons, and keys with their keysym, state and the UTF-8 text an
// input method gives (Xutf8LookupString), handling MappingNotify as applications must. Runs its
// own connection on a thread of its own.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/event_log.h"

namespace zv::x11test {

struct Event {
    enum class Kind { Move, Press, Release, KeyDown, KeyUp };
    Kind kind = Kind::Move;
    int x = 0;  // root coordinates
    int y = 0;
    unsigned state = 0;        // modifier and button state before the event
    unsigned detail = 0;       // button number or keycode
    KeySym keysym = NoSymbol;  // as the input method decoded it (key presses)
    std::string text;          // UTF-8 the input method gave (key presses)
    // UTF-8 decoded with a keyboard state of the recorder's own, as Qt keeps one (key presses).
    std::string own_text;
    std::chrono::steady_clock::time_point at;  // when the recorder read it
};

std::string describe(const Event& event);

class Recorder {
public:
    // Ready when it returns: window mapped and focused, keymap primed, input method open.
    static std::unique_ptr<Recorder> start(const std::string& display,
                                           std::string* error = nullptr);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The events and the text, as testkit::EventLog keeps them.
    std::vector<Event> events() const { return log_.events(); }
    std::string text() const { return log_.text(); }
    void clear() {
        log_.clear();
        log_.update([this] { own_text_.clear(); });
    }
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout) const {
        return log_.wait_for(done, timeout);
    }
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
        return log_.wait_for_text(text, timeout);
    }
    // The text as a client that keeps a keyboard state of its own decodes it: started again
    // empty at every keymap change and set by every XKB state change after it, the presses' own
    // state unused. Qt 5 does so, and types what the server's state says only once it follows
    // the server again.
    std::string own_text() const {
        return log_.read([this] { return own_text_; });
    }
    // How many MappingNotify events it has handled.
    std::size_t mapping_notifies() const {
        return log_.read([this] { return mappings_; });
    }
    void on_event(std::function<void(const Event&)> callback) {
        log_.on_event(std::move(callback));
    }

private:
    Recorder() = default;
    void run();

    Display* display_ = nullptr;
    Window window_ = None;
    XIM im_ = nullptr;
    XIC ic_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    testkit::EventLog<Event> log_;
    std::size_t mappings_ = 0;  // guarded by the log's lock
    std::string own_text_;      // guarded by the log's lock
    int xkb_event_ = -1;        // the XKB extension's event code
    // The recorder's own keyboard state, on its thread.
    unsigned own_mods_ = 0;
    int own_group_ = 0;
};

}  // namespace zv::x11test
