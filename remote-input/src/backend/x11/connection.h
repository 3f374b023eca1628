// One Xlib connection that survives its server. Xlib's default error handlers end the process
// (a vanished window between two requests is enough, and so is the server going away), so the
// helper installs handlers that return, and a connection that has seen an I/O error is only
// closed and replaced, never used again.
//
// No wait on a server is unbounded: the connection setup ends at CONNECT_DEADLINE, and a caller
// bounds its own requests with arm(): a server that keeps a request waiting (one that stalls,
// or while another client holds a server grab) has the socket shut down under the waiting
// call, which then ends as an I/O error.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "server_probe.h"

namespace zv::x11 {

// Process-wide, idempotent: protocol errors are ignored (every caller checks results instead)
// and I/O errors mark the connection broken rather than exiting. Called before the first
// XOpenDisplay of every connection.
void install_error_handlers();

// Owns the Display. One thread uses it at a time. The destructor closes the connection, also
// after an I/O error (Xlib then only frees it).
class Connection {
public:
    // `name` empty: $DISPLAY. Null when the server cannot be reached, does not answer within
    // CONNECT_DEADLINE (`timed_out` then set), refuses the helper, or lacks XTEST 2.2 or
    // XInput 2.2; `why` then says which (a server's words escaped for a log line). Returns by
    // the deadline whatever the server does. Nothing is written to standard error.
    static std::unique_ptr<Connection> open(const std::string& name, std::string* why = nullptr,
                                            bool* timed_out = nullptr,
                                            std::chrono::milliseconds deadline = CONNECT_DEADLINE);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int xi_opcode() const { return xi_opcode_; }
    // The event type XKB's events arrive as.
    int xkb_event() const { return xkb_event_; }
    // The server's name for this display (":3"), as the lock's own connection must use it.
    const std::string& name() const { return name_; }
    // An I/O error was seen: the server is gone or the stream is unusable.
    bool broken() const;
    // The socket said the server hung up.
    void note_hangup() { broken_.store(true); }

    // Until disarm(), a request still waiting for the server at `end` has the socket shut
    // down under it. Any thread; arming again moves the deadline.
    void arm(std::chrono::steady_clock::time_point end);
    void disarm();
    // A deadline ended a wait: the server did not answer in time.
    bool stalled() const { return stalled_.load(); }
    // The deadline watcher's part: shuts the socket down and marks the connection stalled.
    void shut_down_stalled();

private:
    Connection() = default;

    Display* display_ = nullptr;
    int xi_opcode_ = 0;
    int xkb_event_ = -1;
    std::string name_;
    int fd_ = -1;
    // Written by Xlib's I/O error exit handler on whichever thread hit the error.
    std::atomic<bool> broken_{false};
    std::atomic<bool> stalled_{false};
};

}  // namespace zv::x11
