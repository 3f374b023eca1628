// One output of a wlroots compositor, copied through screencopy into shared memory with
// damage: a copy is asked for no earlier than one frame interval after the last frame, and the
// compositor answers it only once the output changed, so a still screen costs nothing and a
// change after a quiet spell comes at once. The excluded process's windows (from sway's window
// tree) are painted black before the picture becomes NV12. A rotated or flipped output's copy
// is turned upright by its transform while it is converted, and the frame size is that of the
// upright picture within the host's bound.
//
// Threads: start on the caller's thread; the display connection then belongs to the capture
// thread (a library task), which makes every sink call. stop may be called from any thread, a
// sink call included. Lifetime: the sink must outlive stop() (or the stream).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture_geometry.h"
#include "wayland_display.h"
#include "wlroots_error.h"

namespace zv::wlroots {

struct ScreencopyConfig {
    std::string output_name;  // the output to copy, found by name on the stream's connection
    int width = 0;           // even, at least 2
    int height = 0;
    // The output's upright pixel size the frame size was worked out from, and the host's bound
    // (<= 0: none): an output whose mode changes gets frames sized anew within the bound.
    int picture_width = 0;
    int picture_height = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    int fps = 1;  // at least 1
    bool shows_cursor = true;
    // Windows of this process are painted black (sway only); none: nothing is excluded.
    std::optional<std::int32_t> excludePID;
    std::string sway_socket;  // sway's IPC socket, empty: none
};

// One copied picture, lent to the sink during ScreencopySink::frame_ready.
class ScreencopyFrame {
public:
    virtual int width() const = 0;  // the configured size
    virtual int height() const = 0;
    virtual double timestamp() const = 0;  // seconds of the steady clock when it was shown
    // Converts the picture into `destination` (the configured size). Once.
    virtual bool write(const Nv12Destination& destination) = 0;

protected:
    ~ScreencopyFrame() = default;
};

class ScreencopySink {
public:
    virtual ~ScreencopySink() = default;
    // Capture thread: a new picture; `frame` is valid only during the call.
    virtual void frame_ready(ScreencopyFrame& frame) = 0;
    // Capture thread, at most once and never after stop(): the stream ended on its own.
    virtual void stream_stopped(const WlrootsError& error) = 0;
};

class ScreencopyStream {
public:
    // Takes the connection; the first frame is asked for at once.
    static std::unique_ptr<ScreencopyStream> start(std::unique_ptr<WaylandDisplay> display,
                                                   const ScreencopyConfig& config,
                                                   ScreencopySink& sink, WlrootsError* error);
    ~ScreencopyStream();  // stops
    ScreencopyStream(const ScreencopyStream&) = delete;
    ScreencopyStream& operator=(const ScreencopyStream&) = delete;

    // No sink call starts after request_stop; stop also waits for the capture thread, unless
    // it is called from a sink call, which then is the last one.
    void request_stop();
    void stop();

    struct State;

private:
    explicit ScreencopyStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace zv::wlroots
