// One client connection to a wlroots compositor: the seat, the virtual input managers and the
// outputs with their xdg_output descriptions, kept current from the compositor's events. Used
// by one thread at a time (the backend's caller, under the backend mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace zv::wlroots {

// What the compositor has said about one output. Positions and sizes are in the compositor's
// logical coordinates (xdg_output), the mode in pixels.
struct Output {
    std::uint32_t global = 0;  // the registry name: unique for the compositor's lifetime
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    std::int32_t x = 0;  // wl_output geometry: the fallback without xdg_output
    std::int32_t y = 0;
    std::int32_t transform = 0;
    std::int32_t mode_width = 0;
    std::int32_t mode_height = 0;
    std::int32_t scale = 1;
    std::int32_t logical_x = 0;
    std::int32_t logical_y = 0;
    std::int32_t logical_width = 0;
    std::int32_t logical_height = 0;
    bool has_logical_size = false;
    bool done = false;  // every property has been sent at least once
};

// How long connecting, a round trip or a flush may wait for the compositor before it counts as
// gone: a compositor that is stopped, or a socket that never speaks Wayland, holds no caller
// longer.
inline constexpr std::chrono::milliseconds COMPOSITOR_DEADLINE{2000};

class Connection {
public:
    // Connects to the compositor `name` (a socket name or an absolute path, as WAYLAND_DISPLAY)
    // and learns its globals and outputs, within COMPOSITOR_DEADLINE. nullptr, with *why filled,
    // when it cannot; *timed_out says the compositor did not answer in time.
    static std::unique_ptr<Connection> open(const std::string& name, std::string* why = nullptr,
                                            bool* timed_out = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    zwlr_virtual_pointer_manager_v1* pointers() const { return pointers_; }
    zwp_virtual_keyboard_manager_v1* keyboards() const { return keyboards_; }
    // The seat and both virtual input managers are there (virtual pointers bound to an output).
    bool can_inject() const { return seat_ && pointers_ && keyboards_; }
    // What the compositor lacks of that, as a sentence for the log ("compositor offers no
    // virtual keyboard (zwp_virtual_keyboard_manager_v1)"); empty when nothing.
    std::string missing() const;

    // In the order the compositor announced them; only outputs fully described so far.
    std::vector<const Output*> outputs() const;
    const Output* output(std::uint32_t global) const;
    // Counts the outputs that have gone, for holders of per-output objects.
    std::uint64_t removals() const { return removals_; }

    // Handles what the compositor has sent, without waiting.
    void dispatch();
    // Sends everything queued, waiting at most COMPOSITOR_DEADLINE while the socket is full.
    bool flush();
    // Waits until the compositor has handled everything sent, and handles its answers; at most
    // COMPOSITOR_DEADLINE, then the connection counts as broken.
    bool roundtrip();
    // The compositor has gone away, ended the connection for a protocol error, or let a
    // deadline pass.
    bool broken() const;
    // The connection broke because the compositor let a deadline pass.
    bool stalled() const { return stalled_; }

    // Registry and listener plumbing; not for callers.
    struct Access;

private:
    Connection() = default;
    void bind_output(std::uint32_t global, std::uint32_t version);
    void describe_logically(Output& output);
    bool flush_until(std::chrono::steady_clock::time_point deadline);
    bool roundtrip_until(std::chrono::steady_clock::time_point deadline);
    static bool described(const Output& output);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
    zxdg_output_manager_v1* xdg_outputs_ = nullptr;
    std::uint32_t seat_global_ = 0;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::uint64_t removals_ = 0;
    bool failed_ = false;
    bool stalled_ = false;
};

}  // namespace zv::wlroots
