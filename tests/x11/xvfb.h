// A private X server for one test: `Xvfb -displayfd` picks a free display and says when it is
// ready, so tests never depend on an ambient DISPLAY or on a fixed display number.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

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
    ~Xvfb();

    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", for DISPLAY or XOpenDisplay.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // SIGKILL now and reap: for tests of a server that goes away.
    void kill();

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

    pid_t pid_;
    std::string display_;
};

}  // namespace zv::x11test
