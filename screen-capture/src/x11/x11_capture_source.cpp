#include "x11_capture_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <zv/xcb_reply.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "frame_geometry.h"
#include "black_out.h"
#include "cursor_overlay.h"
#include "damage_tracker.h"
#include "frame_pacer.h"
#include "library_tasks.h"
#include "shm_grab.h"
#include "window_exclusion.h"
#include "window_stack.h"
#include "window_tree.h"

namespace zv::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A window manager marks a client it manages (WM_STATE) a moment after its frame appears: a
// frame still without a client is looked into again this often, for this long.
constexpr std::chrono::milliseconds kClientRecheckStep{50};
constexpr std::chrono::milliseconds kClientRecheckFor{1000};
// A pointer warped by a program moves without any event: its place is looked at once a frame
// slot while it has been moving lately, and only this often once it has been still a while, so
// a still screen with a still pointer costs next to nothing. With XInput's raw motion, moves of
// a device arrive as events, and only a warp waits for the slower look.
constexpr std::chrono::milliseconds kStillPointerLook{200};
constexpr std::chrono::milliseconds kStillPointerLookWithEvents{400};
constexpr std::chrono::seconds kPointerLately{2};

double seconds_of(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// What the destination of the last frame holds, so that the next frame converts only the rows
// that changed when it goes to the same planes: the library reuses one frame buffer, written by
// nothing but its source.
struct LastDestination {
    std::uint8_t* y = nullptr;
    std::uint8_t* uv = nullptr;
    int width = 0;
    int height = 0;
};

class GrabbedFrame final : public X11Frame {
public:
    GrabbedFrame(const ArgbImage& image, int width, int height, double timestamp,
                 std::vector<std::uint8_t>& scratch, LastDestination& last,
                 const std::vector<PixelRect>* changed)
        : image_(image),
          width_(width),
          height_(height),
          timestamp_(timestamp),
          scratch_(scratch),
          last_(last),
          changed_(changed) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    double timestamp() const override { return timestamp_; }
    bool write(const Nv12Planes& planes) override {
        if (written_ || planes.y == nullptr || planes.uv == nullptr) return false;
        written_ = true;
        const bool same = changed_ != nullptr && planes.y == last_.y && planes.uv == last_.uv &&
                          planes.yStride == width_ && planes.uvStride == width_ &&
                          last_.width == width_ && last_.height == height_;
        if (same) {
            convert_changed_rows_to_nv12(image_, width_, height_, planes, scratch_, *changed_);
        } else {
            convert_to_nv12(image_, width_, height_, planes, scratch_);
        }
        last_ = {planes.y, planes.uv, width_, height_};
        return true;
    }

private:
    const ArgbImage& image_;
    const int width_;
    const int height_;
    const double timestamp_;
    std::vector<std::uint8_t>& scratch_;
    LastDestination& last_;
    const std::vector<PixelRect>* changed_;  // null: the whole picture may have changed
    bool written_ = false;
};

}  // namespace

struct X11CaptureSource::Stream {
    std::unique_ptr<XcbConnection> connection;
    X11StreamConfig config;
    X11FrameSink* sink = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopRequested{false};
    std::atomic<std::thread::id> threadId{};  // written by the capture thread itself
    std::mutex exitMutex;
    std::condition_variable exitChanged;
    bool exited = false;  // guarded by exitMutex

    // Set before the thread starts: who is excluded (see X11StreamConfig::excludeOwnerPID).
    std::optional<WindowExclusion> exclusion;

    // Capture thread only from here on.
    int rootWidth = 0;  // the screen's size now (the setup's is that of the connection's start)
    int rootHeight = 0;
    Clock::time_point recheckUntil{};  // frames without a client yet are looked at until then
    Clock::time_point nextRecheck{};
    bool rawMotion = false;      // pointer moves arrive as events, no need to look for them
    bool pointerMoved = false;   // a raw motion event came since the last look
    bool dirty = true;           // the screen may differ from the last frame
    bool monitorsDirty = false;  // the root was reconfigured
    DamageTracker damage;
    WindowTree windowTree;  // with an exclusion only
    std::vector<std::uint32_t> lookIds;
    std::vector<StackedWindow> stack;
    BlackOut blackOut;
    CursorOverlay cursor;
    LastDestination lastDestination;
    std::vector<std::uint8_t> scratch;
    std::unique_ptr<RootGrab> grabber;

    ~Stream() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void run();
    bool set_up(X11Error* error);
    void handle_events();
    bool refresh_monitor(X11Error* error);
    void refresh_blackout(bool keepPrevious);
    void recheck_clients(Clock::time_point now);
    // The part of the screen the monitor shows now (root coordinates; empty: none of it).
    PixelRect captured_rect() const;
    // `takenAt`: when the picture was taken, as its time stamp says (unchanged when none was).
    bool capture_frame(X11Error* error, Clock::time_point* takenAt);
    bool poll_pointer_moved();
    void wait_until(Clock::time_point deadline, bool timed);
    Clock::time_point next_wake(const FramePacer& pacer, Clock::time_point now,
                                Clock::time_point nextPointerLook, bool* timed) const;
};

bool X11CaptureSource::Stream::set_up(X11Error* error) {
    xcb_connection_t* c = connection->get();
    const xcb_window_t root = connection->root();
    auto geometry = own_reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    rootWidth = geometry ? geometry->width : connection->screen().width_in_pixels;
    rootHeight = geometry ? geometry->height : connection->screen().height_in_pixels;
    // Root reconfiguration tells of monitor changes; substructure changes move windows.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 (config.excludeOwnerPID ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0);
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    damage.create(c, root, grabber->incremental());
    if (config.excludeOwnerPID) {
        // Once, after the events are asked for: from here on they keep the tree current.
        auto windows = top_level_windows(*connection);
        if (windows) {
            windowTree.reset(*windows);
            for (const auto& w : *windows) windowTree.looked(w, exclusion->excludes(w));
        }
    }
    if (config.showsCursor) {
        xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        if (connection->xinput_opcode() != 0) {
            // Raw events on the root: seen whoever has the pointer, and taking no other
            // client's events away.
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t bits;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
            xcb_input_xi_select_events(c, root, 1, &mask.head);
            rawMotion = true;
        }
    }
    // A new damage object reports the whole window at once; the first frame is taken anyway,
    // so that report is dropped here rather than turned into a second frame.
    damage.drop_reported(c);
    (void)own_reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    handle_events();
    dirty = true;
    if (connection->lost()) {
        *error = {X11ErrorCode::connection_lost, "X server connection lost"};
        return false;
    }
    return true;
}

void X11CaptureSource::Stream::handle_events() {
    xcb_connection_t* c = connection->get();
    const std::uint8_t damageNotify = connection->damage_first_event() + XCB_DAMAGE_NOTIFY;
    const std::uint8_t cursorNotify = connection->xfixes_first_event() + XCB_XFIXES_CURSOR_NOTIFY;
    while (XcbReply<xcb_generic_event_t> owned = own_reply(xcb_poll_for_event(c))) {
        xcb_generic_event_t* event = owned.get();
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (generic->extension == connection->xinput_opcode() &&
                generic->event_type == XCB_INPUT_RAW_MOTION) {
                pointerMoved = true;
            }
        } else if (type == damageNotify) {
            dirty = true;
        } else if (type == cursorNotify) {
            cursor.mark_image_stale();
            dirty = true;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (configure->window == connection->root()) {
                rootWidth = configure->width;
                rootHeight = configure->height;
                monitorsDirty = true;
                dirty = true;
            } else if (exclusion && windowTree.apply(*event, connection->root())) {
                blackOut.set_stale(true);
            }
        } else if (type == XCB_CREATE_NOTIFY || type == XCB_DESTROY_NOTIFY ||
                   type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY ||
                   type == XCB_REPARENT_NOTIFY || type == XCB_CIRCULATE_NOTIFY ||
                   type == XCB_GRAVITY_NOTIFY) {
            if (exclusion && windowTree.apply(*event, connection->root())) blackOut.set_stale(true);
            // A new frame's client may be marked only after its frame shows.
            recheckUntil = Clock::now() + kClientRecheckFor;
        }
        // Errors of unchecked requests (a window gone between two requests) need nothing.
    }
}

bool X11CaptureSource::Stream::refresh_monitor(X11Error* error) {
    monitorsDirty = false;
    auto monitors = connection->monitors();
    if (!monitors) {
        *error = {X11ErrorCode::connection_lost, "X server connection lost"};
        return false;
    }
    for (const auto& monitor : *monitors) {
        if (monitor.id == config.monitor.id) {
            if (monitor.width != config.monitor.width || monitor.height != config.monitor.height) {
                // A mode change: the picture keeps its proportions in a frame of the new size,
                // within the host's bound, rather than being stretched into the old one.
                const FrameSize size = capture_frame_size(monitor.width, monitor.height,
                                                          config.maxWidth, config.maxHeight);
                config.width = static_cast<int>(size.width);
                config.height = static_cast<int>(size.height);
            }
            config.monitor = monitor;
            return true;
        }
    }
    *error = {X11ErrorCode::monitor_removed, "captured monitor removed"};
    return false;
}

void X11CaptureSource::Stream::refresh_blackout(bool keepPrevious) {
    blackOut.set_stale(keepPrevious);
    windowTree.unlooked(lookIds);
    if (!lookIds.empty()) {
        auto windows = describe_windows(*connection, lookIds);
        if (!windows) return;  // the connection broke; the loop notices
        for (const auto& w : *windows) windowTree.looked(w, exclusion->excludes(w));
        windowTree.forget_unlooked();
    }
    bool waiting = false;  // a managed frame whose client is not marked yet
    for (const auto& e : windowTree.entries()) waiting = waiting || (e.waiting && e.viewable);
    if (!waiting) recheckUntil = {};
    windowTree.stack(stack);
    blackOut.update(stack, keepPrevious);
}

void X11CaptureSource::Stream::recheck_clients(Clock::time_point now) {
    if (!config.excludeOwnerPID || now >= recheckUntil || now < nextRecheck) return;
    nextRecheck = now + kClientRecheckStep;
    if (!windowTree.recheck_waiting()) {
        recheckUntil = {};
        return;
    }
    refresh_blackout(false);
    if (blackOut.differs_from_painted()) dirty = true;
}

bool X11CaptureSource::Stream::poll_pointer_moved() {
    xcb_connection_t* c = connection->get();
    auto pointer =
        own_reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection->root()), nullptr));
    if (!pointer) return false;
    const X11Monitor& m = config.monitor;
    return cursor.move_matters(pointer->root_x, pointer->root_y, {m.x, m.y, m.width, m.height});
}

PixelRect X11CaptureSource::Stream::captured_rect() const {
    const X11Monitor& m = config.monitor;
    return intersect({m.x, m.y, m.width, m.height}, {0, 0, rootWidth, rootHeight});
}

bool X11CaptureSource::Stream::capture_frame(X11Error* error, Clock::time_point* takenAt) {
    xcb_connection_t* c = connection->get();
    if (config.excludeOwnerPID && blackOut.stale()) refresh_blackout(false);
    const PixelRect rect = captured_rect();
    if (rect.empty()) return true;  // a monitor outside the screen shows nothing yet

    // Grab: what was damaged, and what is no longer black, is fetched again.
    damage.begin_frame(c, rect);
    blackOut.before_grab(damage);
    RootGrab& grab = *grabber;
    grab.send(rect, damage.refetch_parts());
    if (config.showsCursor) cursor.ask(c, connection->root());
    *takenAt = Clock::now();
    ArgbImage image;
    const bool grabbed = grab.finish(&image);
    if (config.showsCursor) cursor.take_answers(c);
    if (connection->lost()) {
        *error = {X11ErrorCode::connection_lost, "X server connection lost"};
        return false;
    }
    if (!grabbed) {
        // Refused while the screen is being resized, typically: look at the monitors again.
        monitorsDirty = true;
        return true;
    }
    damage.grabbed();

    // Black out: a window that moved while the picture was taken may show at either place;
    // both are painted, and the next frame looks again.
    if (config.excludeOwnerPID) {
        handle_events();
        if (blackOut.stale()) refresh_blackout(true);
    }
    blackOut.after_grab(damage);
    blackOut.paint(
        image, rect,
        damage.incremental() && grab.keeps_drawing() ? &damage.refetch_parts() : nullptr);

    // Cursor, then deliver; the picture under the pointer is put back for the next frame.
    cursor.draw(image, rect, damage);
    if (!stopRequested.load()) {
        const bool whole = !damage.incremental() || grab.fetched_whole();
        GrabbedFrame frame(image, config.width, config.height, seconds_of(*takenAt), scratch,
                           lastDestination, whole ? nullptr : &damage.touched());
        sink->frame_ready(frame);
    }
    cursor.restore(image);
    return true;
}

void X11CaptureSource::Stream::wait_until(Clock::time_point deadline, bool timed) {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection->get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    timespec timeout{};
    if (timed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    (void)ppoll(fds, 2, timed ? &timeout : nullptr, nullptr);
}

Clock::time_point X11CaptureSource::Stream::next_wake(const FramePacer& pacer,
                                                      Clock::time_point now,
                                                      Clock::time_point nextPointerLook,
                                                      bool* timed) const {
    // With nothing to draw and no pointer to watch, only an event can start the next frame.
    *timed = true;
    Clock::time_point wake = Clock::time_point::max();
    if (dirty || pointerMoved) wake = pacer.earliest(now);
    if (config.showsCursor) wake = std::min(wake, std::max(nextPointerLook, pacer.earliest(now)));
    if (recheckUntil > now) wake = std::min(wake, std::max(nextRecheck, now));
    if (wake == Clock::time_point::max()) *timed = false;
    return wake;
}

void X11CaptureSource::Stream::run() {
    threadId.store(std::this_thread::get_id());
    X11Error error;
    bool failed = !set_up(&error);
    FramePacer pacer(FramePacer::interval_for(config.fps));
    Clock::time_point nextPointerLook = Clock::now();
    // When the pointer last moved; at the start it counts as still for long, so a still screen
    // is looked at the slow pace from its first frame on.
    Clock::time_point pointerActive = Clock::now() - kPointerLately;
    std::optional<Clock::time_point> changeSeen;
    auto look_again = [&](Clock::time_point now) {
        const bool lately = now - pointerActive < kPointerLately;
        return now + (lately ? pacer.interval()
                             : std::max<Clock::duration>(
                                   pacer.interval(),
                                   rawMotion ? kStillPointerLookWithEvents : kStillPointerLook));
    };
    while (!failed && !stopRequested.load()) {
        // Also takes the events xcb read while it waited for a reply: they are in its queue,
        // not on the socket, and a wait on the socket would not see them.
        handle_events();
        if (connection->lost()) {
            error = {X11ErrorCode::connection_lost, "X server connection lost"};
            failed = true;
            break;
        }
        if (monitorsDirty && !refresh_monitor(&error)) {
            failed = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        recheck_clients(now);
        // When the change the next frame shows was first seen: before its slot, the frame keeps
        // the slots; after a quiet spell, it starts them anew.
        if ((dirty || pointerMoved) && !changeSeen) changeSeen = now;
        if (pacer.due(now)) {
            if (!dirty && config.showsCursor && (pointerMoved || now >= nextPointerLook)) {
                dirty = poll_pointer_moved();
                if (dirty || pointerMoved) pointerActive = now;
                nextPointerLook = look_again(now);
            }
            pointerMoved = false;
            if (dirty) {
                // A change after a quiet interval is taken at once; faster ones wait for the
                // pacer's slot, so frames never come faster than the rate.
                dirty = false;
                Clock::time_point takenAt = now;
                const bool captured = capture_frame(&error, &takenAt);
                pacer.frame_taken(takenAt, changeSeen.value_or(now));
                changeSeen.reset();
                if (!captured) {
                    failed = true;
                    break;
                }
                nextPointerLook = look_again(now);
                continue;
            }
            changeSeen.reset();  // the pointer, looked at, had not moved here
        }
        // What xcb read while this pass waited for replies sits in its queue, where the wait
        // below would not see it.
        handle_events();
        if ((dirty || pointerMoved) && pacer.due(Clock::now())) continue;
        bool timed = false;
        const Clock::time_point wake = next_wake(pacer, now, nextPointerLook, &timed);
        wait_until(wake, timed);
        std::uint64_t drained;
        if (::read(wakeFd, &drained, sizeof drained) < 0) drained = 0;
    }
    if (failed && !stopRequested.load()) sink->stream_stopped(error);
    grabber.reset();
    std::lock_guard lock(exitMutex);
    exited = true;
    exitChanged.notify_all();
}

std::unique_ptr<X11CaptureSource> X11CaptureSource::connect(const char* displayName,
                                                            X11Error* error) {
    auto connection = XcbConnection::open(displayName, error);
    if (!connection) return nullptr;
    return std::unique_ptr<X11CaptureSource>(new X11CaptureSource(std::move(connection)));
}

X11CaptureSource::X11CaptureSource(std::unique_ptr<XcbConnection> connection)
    : connection_(std::move(connection)), displayId_(connection_->display_name()) {}

X11CaptureSource::~X11CaptureSource() {
    stop();
}

const std::string& X11CaptureSource::display_id() const {
    return displayId_;
}

std::optional<std::vector<X11Monitor>> X11CaptureSource::monitors() const {
    if (!connection_) return std::nullopt;
    return connection_->monitors();
}

namespace {

// The server's number for this process, when it differs from the one it knows itself by.
std::int32_t self_elsewhere(const XcbConnection& connection) {
    const auto self = static_cast<std::int32_t>(::getpid());
    const std::int32_t seen = connection.own_pid_as_seen_by_server();
    return seen != 0 && seen != self ? seen : 0;
}

}  // namespace

std::vector<X11Application> X11CaptureSource::applications() const {
    if (!connection_) return {};
    auto apps = connection_->applications();
    if (const std::int32_t outer = self_elsewhere(*connection_)) {
        for (auto& app : apps) {
            if (app.pid != outer) continue;
            app.pid = static_cast<std::int32_t>(::getpid());
            app.name = process_name(app.pid);
        }
    }
    return apps;
}

std::vector<X11Window> X11CaptureSource::windows() const {
    std::vector<X11Window> result;
    if (!connection_) return result;
    auto windows = top_level_windows(*connection_);
    if (!windows) return result;
    const std::int32_t outer = self_elsewhere(*connection_);
    for (const auto& window : *windows) {
        if (!window.viewable || !window.drawn) continue;
        const std::int32_t pid = window.pids.back();
        result.push_back(
            {window.id, outer != 0 && pid == outer ? static_cast<std::int32_t>(::getpid()) : pid});
    }
    return result;
}

bool X11CaptureSource::start(const X11StreamConfig& config, X11FrameSink& sink, X11Error* error) {
    if (!connection_ || stream_) {
        *error = {X11ErrorCode::cannot_connect, "capture already started"};
        return false;
    }
    if (connection_->lost()) {
        *error = {X11ErrorCode::connection_lost, "X server connection lost"};
        return false;
    }
    const std::optional<ScreenFormat> format = screen_format(*connection_);
    if (!format) {
        *error = {X11ErrorCode::unsupported_screen,
                  "unsupported X screen format (depth " +
                      std::to_string(connection_->screen().root_depth) + ")"};
        return false;
    }
    auto stream = std::make_shared<Stream>();
    stream->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stream->wakeFd < 0) {
        *error = {X11ErrorCode::grab_failed, "cannot create the capture thread's wake-up"};
        return false;
    }
    stream->config = config;
    if (stream->config.fps < 1) stream->config.fps = 1;
    exclusionMatched_ = true;
    if (config.excludeOwnerPID) {
        stream->exclusion.emplace(*connection_, *config.excludeOwnerPID);
        exclusionMatched_ = stream->exclusion->can_match(*connection_);
    }
    stream->sink = &sink;
    stream->connection = std::move(connection_);
    stream->grabber = std::make_unique<RootGrab>(*stream->connection, *format);
    // A library task: the stream is shared with its thread, so a stop from a sink call can
    // leave it running to its end, and the library's stop joins it.
    if (!LibraryTasks::shared().launch([stream] { stream->run(); })) {
        connection_ = std::move(stream->connection);
        *error = {X11ErrorCode::grab_failed, "cannot start the capture thread"};
        return false;
    }
    stream_ = std::move(stream);
    return true;
}

void X11CaptureSource::request_stop() {
    if (!stream_) return;
    stream_->stopRequested.store(true);
    const std::uint64_t one = 1;
    if (::write(stream_->wakeFd, &one, sizeof one) < 0) {
        // The eventfd cannot fill up with one write; nothing to do.
    }
}

void X11CaptureSource::stop() {
    request_stop();
    std::shared_ptr<Stream> stream = std::move(stream_);
    stream_ = nullptr;
    if (!stream) return;
    if (std::this_thread::get_id() == stream->threadId.load()) return;  // a sink call's own stop
    std::unique_lock lock(stream->exitMutex);
    if (!stream->exitChanged.wait_for(lock, std::chrono::seconds(1),
                                      [&] { return stream->exited; })) {
        // A server that stopped answering keeps the thread in a reply: break the connection
        // so xcb gives up on it.
        ::shutdown(xcb_get_file_descriptor(stream->connection->get()), SHUT_RDWR);
        stream->exitChanged.wait(lock, [&] { return stream->exited; });
    }
}

}  // namespace zv::x11
