// A private headless mutter for one test: its own session bus (dbus-run-session), its own
// runtime directory with PipeWire and WirePlumber in it, one virtual monitor and the keyboard
// layout asked for. Dies with the test process. A mutter that does not start, or ends on its
// own during the test, is reported as a failed server (test_support/server_failure.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace zv::gnometest {

struct MutterOptions {
    int width = 1280;  // the virtual monitor
    int height = 720;
    int second_width = 0;  // a second virtual monitor when not 0
    int second_height = 0;
    std::string layout = "us";  // XKB layout of mutter's keyboard (through a stand-in localed)
};

class Mutter {
public:
    // Ready when it returns: mutter owns its D-Bus names, lists its monitor and answers on its
    // Wayland socket, and PipeWire runs with WirePlumber started after it. nullptr with *error
    // filled (with the log's end) when it cannot start.
    static std::unique_ptr<Mutter> start(const MutterOptions& options = {},
                                         std::string* error = nullptr);
    ~Mutter();
    Mutter(const Mutter&) = delete;
    Mutter& operator=(const Mutter&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& bus() const { return bus_; }
    // mutter's Wayland socket as an absolute path, for WAYLAND_DISPLAY.
    const std::string& display() const { return display_; }
    const std::string& runtime_dir() const { return dir_; }
    // Kills mutter alone (SIGKILL): the bus and PipeWire stay.
    void kill_mutter();
    std::string log_tail(std::size_t bytes = 2000) const;

private:
    Mutter() = default;

    pid_t pid_ = -1;              // the session's process group
    pid_t mutter_pid_ = -1;       // mutter itself, while the test has not killed it
    pid_t wireplumber_pid_ = -1;  // links a capture's stream to mutter's
    std::string dir_;
    std::string bus_;
    std::string display_;
};

// Sets DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY and XDG_RUNTIME_DIR for this process to
// `mutter`'s while it lives, and puts back what was there.
class MutterEnvironment {
public:
    explicit MutterEnvironment(const Mutter& mutter);
    ~MutterEnvironment();

private:
    struct Saved {
        const char* name;
        bool had = false;
        std::string value;
    };
    Saved saved_[3] = {{"DBUS_SESSION_BUS_ADDRESS", false, {}},
                       {"WAYLAND_DISPLAY", false, {}},
                       {"XDG_RUNTIME_DIR", false, {}}};
};

}  // namespace zv::gnometest
