// A private X server for one test: `Xvfb -displayfd` picks a free display and says when it is
// ready, so tests never depend on an ambient DISPLAY or on a fixed display number.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::x11test {

struct XvfbOptions {
    int width = 1920;
    int height = 1080;
    int depth = 24;
};

// Owns the server process; not copyable. The server dies with the test process too.
class Xvfb {
public:
    // Starts `Xvfb -displayfd FD -screen 0 WxHxD -noreset -nolisten tcp` and waits until it is
    // ready. nullptr, with *error filled when given, when it cannot start.
    static std::unique_ptr<Xvfb> start(const XvfbOptions& options = {},
                                       std::string* error = nullptr);
    // The same with more arguments for the server, e.g. {"-extension", "MIT-SHM"}.
    static std::unique_ptr<Xvfb> start(const XvfbOptions& options,
                                       const std::vector<std::string>& extra_arguments,
                                       std::string* error = nullptr);
    ~Xvfb();

    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", for DISPLAY or XOpenDisplay.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // SIGKILL now and reap: for tests of a server that goes away. The display number stays
    // reserved until this object goes, so no other test's server can answer on it meanwhile.
    void kill();
    // Lets the number of a killed server go, for a test that starts a server on it again.
    void release_display();

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    static std::unique_ptr<Xvfb> launch(const XvfbOptions& options,
                                        const std::vector<std::string>& extra_arguments,
                                        std::string* error);

    pid_t pid_;
    std::string display_;
    int reservation_ = -1;  // a socket holding the dead server's address
};

}  // namespace zv::x11test
