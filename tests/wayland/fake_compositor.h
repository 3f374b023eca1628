// Wayland sockets that are not a working wlroots compositor, for tests of what a client does
// with them: a compositor that offers only some globals, a socket that accepts and never
// speaks, and one that answers with bytes that are no Wayland message. Each serves from a
// thread of its own at a socket in a private directory until it is destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zv::wltest {

struct FakeGlobals {
    bool seat = true;               // wl_seat version 5, no capabilities
    bool output = true;             // wl_output version 3: one 1280x720 mode at (0, 0)
    bool virtual_pointer = false;   // zwlr_virtual_pointer_manager_v1 version 2
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1 version 1
    // The compositor ends a client's connection (a protocol error) at its first virtual key.
    bool end_at_key = false;
};

class FakeCompositor {
public:
    enum class Kind {
        Partial,  // a real Wayland server offering FakeGlobals' globals; requests are ignored,
                  // though the objects they make exist
        Silent,   // accepts connections, never reads or writes
        Garbage,  // accepts connections and writes bytes that are no Wayland message
    };
    // nullptr, with *error filled when given, when it cannot start.
    static std::unique_ptr<FakeCompositor> start(Kind kind, const FakeGlobals& globals = {},
                                                 std::string* error = nullptr);
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    // The socket as an absolute path, for WAYLAND_DISPLAY or wl_display_connect.
    const std::string& display() const { return socket_; }

    struct Server;

private:
    FakeCompositor() = default;
    void serve_raw(Kind kind);

    std::string dir_;
    std::string socket_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    bool end_at_key_ = false;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

}  // namespace zv::wltest
