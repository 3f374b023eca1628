// The X11 capture source: one RandR monitor of a real X server, grabbed through MIT-SHM,
// with the excluded process's windows blacked out and the pointer drawn in, converted to NV12
// straight into the destination the sink hands out, only when something on the screen changed
// (XDamage, the pointer's position or image): a change after a quiet interval at once, faster
// changes at most `fps` frames a second.
//
// Threads: connect, monitors, applications and start on the caller's thread, in that order;
// after start the connection belongs to the capture thread, which makes every sink call.
// stop may be called from any thread, the capture thread (a sink call) included.
// Lifetime: the sink must outlive stop() (or the source).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pixels.h"
#include "x11_connection.h"
#include "x11_error.h"

namespace zv::x11 {

struct X11Window {
    std::uint32_t id = 0;
    std::int32_t pid = 0;  // the application's process (a framed window's), 0 unknown
};

struct X11StreamConfig {
    X11Monitor monitor;
    int width = 0;   // even, at least 2
    int height = 0;  // even, at least 2
    // The host's bound (<= 0: none): when the monitor changes size, frames take the new
    // monitor's size scaled down to fit it, as the start size was.
    int maxWidth = 0;
    int maxHeight = 0;
    int fps = 1;  // below 1 counts as 1
    // Windows of this process are painted black where they are visible, those that appear
    // later included (0: windows whose client reports no process; the rule is WindowExclusion's);
    // none: nothing is excluded.
    std::optional<std::int32_t> exclude_owner_pid;
    bool shows_cursor = true;
};

// One grabbed picture, lent to the sink during X11FrameSink::frame_ready.
class X11Frame {
public:
    virtual int width() const = 0;  // the configured size, or the size after a mode change
    virtual int height() const = 0;
    virtual double timestamp() const = 0;  // seconds of the steady clock when it was taken
    // Converts the picture into `planes` (width x height NV12, BT.601 video range). Once.
    virtual bool write(const Nv12Planes& planes) = 0;

protected:
    ~X11Frame() = default;
};

class X11FrameSink {
public:
    virtual ~X11FrameSink() = default;
    // Capture thread: a new picture; `frame` is valid only during the call.
    virtual void frame_ready(X11Frame& frame) = 0;
    // Capture thread, at most once and never after stop(): the stream ended on its own.
    virtual void stream_stopped(const X11Error& error) = 0;
};

class X11CaptureSource {
public:
    // null `displayName`: $DISPLAY.
    static std::unique_ptr<X11CaptureSource> connect(const char* display_name, X11Error* error);
    ~X11CaptureSource();  // stops
    X11CaptureSource(const X11CaptureSource&) = delete;
    X11CaptureSource& operator=(const X11CaptureSource&) = delete;

    const std::string& display_id() const;
    // Before start only.
    std::optional<std::vector<X11Monitor>> monitors() const;
    // This process is listed under the number it knows itself by (getpid()), also inside a PID
    // namespace of its own, where the server knows it by another.
    std::vector<X11Application> applications() const;
    // The windows on screen (mapped top-level windows), bottom first; owners as applications().
    std::vector<X11Window> windows() const;

    // Starts the capture thread; the first frame follows at once.
    bool start(const X11StreamConfig& config, X11FrameSink& sink, X11Error* error);
    // After start: whether the excluded process could be tied to anything the server knows
    // (a client of it, or a window naming it). False: its windows are not found and may show.
    bool exclusion_matched() const { return exclusionMatched_; }
    // No sink call starts after stop begins, and none runs when it returns, unless stop is
    // called from a sink call, which then is the last one.
    void stop();
    // Like stop, without waiting: a sink call already under way may still be finishing.
    void request_stop();

    struct Stream;

private:
    explicit X11CaptureSource(std::unique_ptr<XcbConnection> connection);

    std::unique_ptr<XcbConnection> connection_;  // moves to the stream on start
    std::string displayId_;
    std::shared_ptr<Stream> stream_;
    bool exclusionMatched_ = true;
};

}  // namespace zv::x11
