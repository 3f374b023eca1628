// A private headless sway for one test: its own runtime directory, its own sockets, no input
// devices, no key bindings, software rendering. sway refuses to run as root, so a root test
// process runs it as nobody; the root process still reaches its sockets (root passes any file
// permission), and a test run by an ordinary user runs sway as itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::wltest {

struct SwayOptions {
    int width = 1280;  // the first output, HEADLESS-1
    int height = 720;
    bool xwayland = false;  // X clients started through swaymsg exec get an Xwayland
};

// Owns the compositor process and its runtime directory; not copyable. sway dies with the test
// process too.
class Sway {
public:
    // Ready when it returns: the compositor answers on its socket and offers an output, the
    // virtual pointer and keyboard managers and screencopy. nullptr, with *error filled when
    // given (with the end of sway's log), when it cannot start.
    static std::unique_ptr<Sway> start(const SwayOptions& options = {},
                                       std::string* error = nullptr);
    // The same, running inside the compositor at `nestedIn`: its outputs (WL-1 and on) are
    // windows there, and closing one removes the output.
    static std::unique_ptr<Sway> start_nested(const std::string& nested_in,
                                              std::string* error = nullptr);
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // The compositor's socket as an absolute path: a value for WAYLAND_DISPLAY or
    // wl_display_connect that does not depend on XDG_RUNTIME_DIR.
    const std::string& display() const { return display_; }
    const std::string& runtime_dir() const { return dir_; }
    // sway's IPC socket, for SWAYSOCK.
    const std::string& ipc_socket() const { return ipc_; }
    pid_t pid() const { return pid_; }

    struct Reply {
        int status = -1;  // swaymsg's exit status, -1 when it could not run
        std::string out;  // what it printed on stdout
    };
    // Runs `swaymsg ARGS...` against this compositor ("create_output", "output HEADLESS-1
    // resolution 800x600", "-t", "get_outputs", ...).
    Reply swaymsg(const std::vector<std::string>& args) const;
    // SIGKILL now and reap: for tests of a compositor that goes away.
    void kill();
    // The end of sway's own log, for failure messages.
    std::string log_tail(std::size_t bytes = 2000) const;

private:
    Sway() = default;
    static std::unique_ptr<Sway> launch(const SwayOptions& options, const std::string& nested_in,
                                        std::string* error);
    static std::unique_ptr<Sway> reported(std::unique_ptr<Sway> sway, const std::string* error);

    pid_t pid_ = -1;
    std::string dir_;
    std::string display_;
    std::string ipc_;
};

}  // namespace zv::wltest
