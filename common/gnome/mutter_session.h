// mutter's remote-desktop and screen-cast sessions over the session bus. A session records one
// stream per monitor; input goes to the remote-desktop side, frames come from the streams'
// PipeWire nodes. Every call waits at most CALL_TIMEOUT for mutter's answer. Not thread-safe:
// one thread at a time uses a session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace zv::mutter {

inline constexpr std::chrono::microseconds CALL_TIMEOUT{2'000'000};

// One monitor as org.gnome.Mutter.DisplayConfig reports it, placed by its logical monitor.
struct Monitor {
    std::string connector;
    std::int32_t x = 0;  // layout coordinates
    std::int32_t y = 0;
    double width = 0;  // layout units
    double height = 0;
    std::int32_t pixel_width = 0;  // the current mode, turned with the monitor
    std::int32_t pixel_height = 0;
};

// The monitors of the logical monitors in the order mutter lists them (the first monitor of
// each: a mirror shows the same picture). Empty when mutter cannot be asked; `error` then says
// why.
std::vector<Monitor> current_monitors(sd_bus* bus, std::string& error);

// The session bus of `address` ("" for the environment's), with CALL_TIMEOUT as its call
// deadline. Null with `error` set when it cannot be reached.
struct BusDeleter {
    void operator()(sd_bus* bus) const;
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
BusPtr open_bus(const std::string& address, std::string& error);

// A remote-desktop session with a linked screen-cast session, started, recording `connectors`.
// Stopped when destroyed (mutter also stops it when our connection ends).
class Session {
public:
    struct Stream {
        std::string connector;
        std::string path;        // the stream object, for absolute pointer motion
        std::uint32_t node = 0;  // its PipeWire node, once mutter announced it
    };

    // Made on `bus` (which must outlive it); null with `error` set when mutter refuses.
    // `cursor_mode` is mutter's (0 hidden, 1 embedded, 2 metadata). With `wait_nodes`, waits
    // (within CALL_TIMEOUT) for every stream's PipeWire node.
    static std::unique_ptr<Session> start(sd_bus* bus, const std::vector<std::string>& connectors,
                                          std::uint32_t cursor_mode, bool wait_nodes,
                                          std::string& error);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::vector<Stream>& streams() const { return streams_; }
    const Stream* stream_of(const std::string& connector) const;

    // org.gnome.Mutter.RemoteDesktop.Session calls. False when mutter did not accept the call;
    // `broken()` from then on unless mutter only refused the event.
    bool pointer_absolute(const std::string& stream, double x, double y);
    bool pointer_relative(double dx, double dy);
    bool pointer_button(std::int32_t code, bool down);
    bool pointer_axis_discrete(std::uint32_t axis, std::int32_t steps);
    bool keyboard_keycode(std::uint32_t code, bool down);
    bool keyboard_keysym(std::uint32_t keysym, bool down);

    // Handles what the bus sent without waiting. False once the session is closed: mutter
    // stopped it, went away or the bus broke.
    bool poll();
    bool broken() const { return broken_; }
    const std::string& last_error() const { return last_error_; }

private:
    explicit Session(sd_bus* bus) : bus_(bus) {}
    bool call(const char* member, const char* signature, ...);

    sd_bus* bus_;
    std::string rd_path_;
    std::string sc_path_;
    std::vector<Stream> streams_;
    std::vector<sd_bus_slot*> slots_;  // signal matches, released with the session
    bool broken_ = false;
    bool closed_ = false;
    std::string last_error_;
};

}  // namespace zv::mutter
