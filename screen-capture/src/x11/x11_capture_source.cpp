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
constexpr std::chrono::milliseconds CLIENT_RECHECK_STEP{50};
constexpr std::chrono::milliseconds CLIENT_RECHECK_FOR{1000};
// A pointer warped by a program moves without any event: its place is looked at once a frame
// slot while it has been moving lately, and only this often once it has been still a while, so
// a still screen with a still pointer costs next to nothing (each look is a round trip, two
// wake-ups of this thread and one of the server's). With XInput's raw motion, moves of a
// device arrive as events, and only a warp waits for the slower look.
constexpr std::chrono::milliseconds STILL_POINTER_LOOK{200};
constexpr std::chrono::milliseconds STILL_POINTER_LOOK_WITH_EVENTS{1000};
constexpr std::chrono::seconds POINTER_LATELY{2};
// Selected on every top-level window and every client found: a client that says its process
// (or gets marked a client) after it shows is looked at again.
constexpr std::uint32_t FOLLOWED_WINDOW_EVENTS = XCB_EVENT_MASK_PROPERTY_CHANGE;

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
                          planes.y_stride == width_ && planes.uv_stride == width_ &&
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
    int wake_fd = -1;
    std::atomic<bool> stop_requested{false};
    std::atomic<std::thread::id> thread_id{};  // written by the capture thread itself
    std::mutex exit_mutex;
    std::condition_variable exit_changed;
    bool exited = false;  // guarded by exitMutex

    // Set before the thread starts: who is excluded (see X11StreamConfig::excludeOwnerPID).
    std::optional<WindowExclusion> exclusion;

    // Capture thread only from here on.
    int root_width = 0;  // the screen's size now (the setup's is that of the connection's start)
    int root_height = 0;
    Clock::time_point recheck_until{};  // frames without a client yet are looked at until then
    Clock::time_point next_recheck{};
    bool raw_motion = false;      // pointer moves arrive as events, no need to look for them
    bool pointer_moved = false;   // a raw motion event came since the last look
    bool dirty = true;            // the screen may differ from the last frame
    bool monitors_dirty = false;  // the root was reconfigured
    bool owners_changed = false;  // a shown window's client changed what it says of its process
    DamageTracker damage;
    WindowTree window_tree;  // with an exclusion only
    std::vector<std::uint32_t> look_ids;
    std::vector<StackedWindow> stack;
    BlackOut black_out;
    CursorOverlay cursor;
    LastDestination last_destination;
    std::vector<std::uint8_t> scratch;
    std::unique_ptr<RootGrab> grabber;

    ~Stream() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void run();
    bool set_up(X11Error* error);
    // `readSocket`: also what waits on the socket; else only what xcb has read already.
    void handle_events(bool read_socket = true);
    void follow_new_top_level(const xcb_generic_event_t& event);
    bool refresh_monitor(X11Error* error);
    void refresh_blackout(bool keep_previous);
    void recheck_clients(Clock::time_point now);
    // The part of the screen the monitor shows now (root coordinates; empty: none of it).
    PixelRect captured_rect() const;
    // `takenAt`: when the picture was taken, as its time stamp says (unchanged when none was).
    bool capture_frame(X11Error* error, Clock::time_point* taken_at);
    bool poll_pointer_moved();
    // Whether the socket or the wake-up may have something to read (false: the time came).
    bool wait_until(Clock::time_point deadline, bool timed);
    Clock::time_point next_wake(const FramePacer& pacer, Clock::time_point now,
                                Clock::time_point next_pointer_look, bool* timed) const;
};

bool X11CaptureSource::Stream::set_up(X11Error* error) {
    xcb_connection_t* c = connection->get();
    const xcb_window_t root = connection->root();
    auto geometry = own_reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    root_width = geometry ? geometry->width : connection->screen().width_in_pixels;
    root_height = geometry ? geometry->height : connection->screen().height_in_pixels;
    // Root reconfiguration tells of monitor changes; substructure changes move windows.
    const std::uint32_t events =
        XCB_EVENT_MASK_STRUCTURE_NOTIFY |
        (config.exclude_owner_pid ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0);
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    damage.create(c, root, grabber->incremental());
    if (config.exclude_owner_pid) {
        // Once, after the events are asked for: from here on they keep the tree current.
        window_tree.set_owner_properties({connection->atom_net_wm_pid(), XCB_ATOM_WM_CLIENT_MACHINE,
                                          connection->atom_wm_state()});
        auto windows = top_level_windows(*connection, FOLLOWED_WINDOW_EVENTS);
        if (windows) {
            window_tree.reset(*windows);
            for (const auto& w : *windows) window_tree.looked(w, exclusion->excludes(w));
        }
    }
    if (config.shows_cursor) {
        xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        if (connection->xinput_opcode() != 0) {
            // Raw events on the root: seen whoever has the pointer, and taking no other
            // client's events away.
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t bits;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
            xcb_input_xi_select_events(c, root, 1, &mask.head);
            raw_motion = true;
        }
    }
    // A new damage object reports the whole window at once; the first frame is taken anyway,
    // so that report is dropped here rather than turned into a second frame.
    damage.drop_reported(c);
    (void)own_reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    handle_events();
    dirty = true;
    if (connection->lost()) {
        *error = {X11ErrorCode::ConnectionLost, "X server connection lost"};
        return false;
    }
    return true;
}

void X11CaptureSource::Stream::handle_events(bool read_socket) {
    xcb_connection_t* c = connection->get();
    const std::uint8_t damage_notify = connection->damage_first_event() + XCB_DAMAGE_NOTIFY;
    const std::uint8_t cursor_notify = connection->xfixes_first_event() + XCB_XFIXES_CURSOR_NOTIFY;
    auto next = [&] { return read_socket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c); };
    while (XcbReply<xcb_generic_event_t> owned = own_reply(next())) {
        xcb_generic_event_t* event = owned.get();
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (generic->extension == connection->xinput_opcode() &&
                generic->event_type == XCB_INPUT_RAW_MOTION) {
                pointer_moved = true;
            }
        } else if (type == damage_notify) {
            dirty = true;
        } else if (type == cursor_notify) {
            cursor.mark_image_stale();
            dirty = true;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (configure->window == connection->root()) {
                root_width = configure->width;
                root_height = configure->height;
                monitors_dirty = true;
                dirty = true;
            } else if (exclusion && window_tree.apply(*event, connection->root())) {
                black_out.set_stale(true);
            }
        } else if (type == XCB_CREATE_NOTIFY || type == XCB_DESTROY_NOTIFY ||
                   type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY ||
                   type == XCB_REPARENT_NOTIFY || type == XCB_CIRCULATE_NOTIFY ||
                   type == XCB_GRAVITY_NOTIFY) {
            if (exclusion) follow_new_top_level(*event);
            if (exclusion && window_tree.apply(*event, connection->root()))
                black_out.set_stale(true);
            // A new frame's client may be marked only after its frame shows.
            recheck_until = Clock::now() + CLIENT_RECHECK_FOR;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            // Nothing is drawn for it: whether a frame follows depends on the look.
            owners_changed =
                owners_changed || (exclusion && window_tree.apply(*event, connection->root()));
        }
        // Errors of unchecked requests (a window gone between two requests) need nothing.
    }
}

bool X11CaptureSource::Stream::refresh_monitor(X11Error* error) {
    monitors_dirty = false;
    auto monitors = connection->monitors();
    if (!monitors) {
        *error = {X11ErrorCode::ConnectionLost, "X server connection lost"};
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
    *error = {X11ErrorCode::MonitorRemoved, "captured monitor removed"};
    return false;
}

void X11CaptureSource::Stream::follow_new_top_level(const xcb_generic_event_t& event) {
    // Asked before the window's look (at its map) reads what it says, so that a later change
    // comes as an event; the request goes out with the next one that waits for a reply.
    xcb_window_t window = XCB_NONE;
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == XCB_CREATE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
        if (e.parent == connection->root()) window = e.window;
    } else if (type == XCB_REPARENT_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        if (e.parent == connection->root()) window = e.window;
    }
    if (window == XCB_NONE) return;
    xcb_change_window_attributes(connection->get(), window, XCB_CW_EVENT_MASK,
                                 &FOLLOWED_WINDOW_EVENTS);
}

void X11CaptureSource::Stream::refresh_blackout(bool keep_previous) {
    black_out.set_stale(keep_previous);
    window_tree.unlooked(look_ids);
    if (!look_ids.empty()) {
        auto windows = describe_windows(*connection, look_ids, FOLLOWED_WINDOW_EVENTS);
        if (!windows) return;  // the connection broke; the loop notices
        for (const auto& w : *windows) window_tree.looked(w, exclusion->excludes(w));
        window_tree.forget_unlooked();
    }
    bool waiting = false;  // a managed frame whose client is not marked yet
    for (const auto& e : window_tree.entries()) waiting = waiting || (e.waiting && e.viewable);
    if (!waiting) recheck_until = {};
    window_tree.stack(stack);
    black_out.update(stack, keep_previous);
}

void X11CaptureSource::Stream::recheck_clients(Clock::time_point now) {
    if (owners_changed) {
        owners_changed = false;
        refresh_blackout(false);
        if (black_out.differs_from_painted()) dirty = true;
    }
    if (!config.exclude_owner_pid || now >= recheck_until || now < next_recheck) return;
    next_recheck = now + CLIENT_RECHECK_STEP;
    if (!window_tree.recheck_waiting()) {
        recheck_until = {};
        return;
    }
    refresh_blackout(false);
    if (black_out.differs_from_painted()) dirty = true;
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
    return intersect({m.x, m.y, m.width, m.height}, {0, 0, root_width, root_height});
}

bool X11CaptureSource::Stream::capture_frame(X11Error* error, Clock::time_point* taken_at) {
    xcb_connection_t* c = connection->get();
    if (config.exclude_owner_pid && black_out.stale()) refresh_blackout(false);
    const PixelRect rect = captured_rect();
    if (rect.empty()) return true;  // a monitor outside the screen shows nothing yet

    // Grab: what was damaged, and what is no longer black, is fetched again.
    damage.begin_frame(c, rect);
    black_out.before_grab(damage);
    RootGrab& grab = *grabber;
    grab.send(rect, damage.refetch_parts());
    if (config.shows_cursor) cursor.ask(c, connection->root());
    *taken_at = Clock::now();
    ArgbImage image;
    const bool grabbed = grab.finish(&image);
    if (config.shows_cursor) cursor.take_answers(c);
    if (connection->lost()) {
        *error = {X11ErrorCode::ConnectionLost, "X server connection lost"};
        return false;
    }
    if (!grabbed) {
        // Refused while the screen is being resized, typically: look at the monitors again.
        monitors_dirty = true;
        return true;
    }
    damage.grabbed();

    // Black out: a window that moved while the picture was taken may show at either place;
    // both are painted, and the next frame looks again.
    if (config.exclude_owner_pid) {
        handle_events();
        if (black_out.stale()) refresh_blackout(true);
    }
    black_out.after_grab(damage);
    black_out.paint(
        image, rect,
        damage.incremental() && grab.keeps_drawing() ? &damage.refetch_parts() : nullptr);

    // Cursor, then deliver; the picture under the pointer is put back for the next frame.
    cursor.draw(image, rect, damage);
    if (!stop_requested.load()) {
        const bool whole = !damage.incremental() || grab.fetched_whole();
        GrabbedFrame frame(image, config.width, config.height, seconds_of(*taken_at), scratch,
                           last_destination, whole ? nullptr : &damage.touched());
        sink->frame_ready(frame);
    }
    cursor.restore(image);
    return true;
}

bool X11CaptureSource::Stream::wait_until(Clock::time_point deadline, bool timed) {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection->get()), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    timespec timeout{};
    if (timed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    if (ppoll(fds, 2, timed ? &timeout : nullptr, nullptr) == 0) return false;
    if (fds[1].revents != 0) {
        std::uint64_t drained;
        if (::read(wake_fd, &drained, sizeof drained) < 0) drained = 0;
    }
    return true;
}

Clock::time_point X11CaptureSource::Stream::next_wake(const FramePacer& pacer,
                                                      Clock::time_point now,
                                                      Clock::time_point next_pointer_look,
                                                      bool* timed) const {
    // With nothing to draw and no pointer to watch, only an event can start the next frame.
    *timed = true;
    Clock::time_point wake = Clock::time_point::max();
    if (dirty || pointer_moved) wake = pacer.earliest(now);
    if (config.shows_cursor)
        wake = std::min(wake, std::max(next_pointer_look, pacer.earliest(now)));
    if (recheck_until > now) wake = std::min(wake, std::max(next_recheck, now));
    if (wake == Clock::time_point::max()) *timed = false;
    return wake;
}

void X11CaptureSource::Stream::run() {
    thread_id.store(std::this_thread::get_id());
    X11Error error;
    bool failed = !set_up(&error);
    FramePacer pacer(FramePacer::interval_for(config.fps));
    Clock::time_point next_pointer_look = Clock::now();
    // When the pointer last moved; at the start it counts as still for long, so a still screen
    // is looked at the slow pace from its first frame on.
    Clock::time_point pointer_active = Clock::now() - POINTER_LATELY;
    std::optional<Clock::time_point> change_seen;
    // When the last frame was taken, until the next wait: a change seen before this thread
    // waited again may have come while that frame was being made, which is no quiet spell
    // however long the frame took.
    std::optional<Clock::time_point> busy_since;
    bool readable = true;  // the socket may hold events xcb has not read
    auto look_again = [&](Clock::time_point now) {
        const bool lately = now - pointer_active < POINTER_LATELY;
        return now + (lately ? pacer.interval()
                             : std::max<Clock::duration>(pacer.interval(),
                                                         raw_motion ? STILL_POINTER_LOOK_WITH_EVENTS
                                                                    : STILL_POINTER_LOOK));
    };
    while (!failed && !stop_requested.load()) {
        // Also takes the events xcb read while it waited for a reply: they are in its queue,
        // not on the socket, and a wait on the socket would not see them.
        handle_events(readable);
        readable = true;
        if (connection->lost()) {
            error = {X11ErrorCode::ConnectionLost, "X server connection lost"};
            failed = true;
            break;
        }
        if (monitors_dirty && !refresh_monitor(&error)) {
            failed = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        recheck_clients(now);
        // When the change the next frame shows was first seen: before its slot, the frame keeps
        // the slots; after a quiet spell, it starts them anew.
        if ((dirty || pointer_moved) && !change_seen) change_seen = busy_since.value_or(now);
        if (pacer.due(now)) {
            if (!dirty && config.shows_cursor && (pointer_moved || now >= next_pointer_look)) {
                dirty = poll_pointer_moved();
                if (dirty || pointer_moved) pointer_active = now;
                next_pointer_look = look_again(now);
            }
            pointer_moved = false;
            if (dirty) {
                // A change after a quiet interval is taken at once; faster ones wait for the
                // pacer's slot, so frames never come faster than the rate.
                dirty = false;
                Clock::time_point taken_at = now;
                const bool captured = capture_frame(&error, &taken_at);
                pacer.frame_taken(taken_at, change_seen.value_or(now));
                change_seen.reset();
                busy_since = taken_at;
                if (!captured) {
                    failed = true;
                    break;
                }
                next_pointer_look = look_again(now);
                continue;
            }
            change_seen.reset();  // the pointer, looked at, had not moved here
        }
        // What xcb read while this pass waited for replies sits in its queue, where the wait
        // below would not see it; what is still on the socket ends the wait.
        handle_events(false);
        if (owners_changed || ((dirty || pointer_moved) && pacer.due(Clock::now()))) continue;
        bool timed = false;
        const Clock::time_point wake = next_wake(pacer, now, next_pointer_look, &timed);
        readable = wait_until(wake, timed);
        busy_since.reset();
    }
    if (failed && !stop_requested.load()) sink->stream_stopped(error);
    grabber.reset();
    std::lock_guard lock(exit_mutex);
    exited = true;
    exit_changed.notify_all();
}

std::unique_ptr<X11CaptureSource> X11CaptureSource::connect(const char* display_name,
                                                            X11Error* error) {
    auto connection = XcbConnection::open(display_name, error);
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
        *error = {X11ErrorCode::CannotConnect, "capture already started"};
        return false;
    }
    if (connection_->lost()) {
        *error = {X11ErrorCode::ConnectionLost, "X server connection lost"};
        return false;
    }
    const std::optional<ScreenFormat> format = screen_format(*connection_);
    if (!format) {
        *error = {X11ErrorCode::UnsupportedScreen,
                  "unsupported X screen format (depth " +
                      std::to_string(connection_->screen().root_depth) + ")"};
        return false;
    }
    auto stream = std::make_shared<Stream>();
    stream->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stream->wake_fd < 0) {
        *error = {X11ErrorCode::GrabFailed, "cannot create the capture thread's wake-up"};
        return false;
    }
    stream->config = config;
    if (stream->config.fps < 1) stream->config.fps = 1;
    exclusionMatched_ = true;
    if (config.exclude_owner_pid) {
        stream->exclusion.emplace(*connection_, *config.exclude_owner_pid);
        exclusionMatched_ = stream->exclusion->can_match(*connection_);
    }
    stream->sink = &sink;
    stream->connection = std::move(connection_);
    stream->grabber = std::make_unique<RootGrab>(*stream->connection, *format);
    // A library task: the stream is shared with its thread, so a stop from a sink call can
    // leave it running to its end, and the library's stop joins it.
    if (!LibraryTasks::shared().launch([stream] { stream->run(); })) {
        connection_ = std::move(stream->connection);
        *error = {X11ErrorCode::GrabFailed, "cannot start the capture thread"};
        return false;
    }
    stream_ = std::move(stream);
    return true;
}

void X11CaptureSource::request_stop() {
    if (!stream_) return;
    stream_->stop_requested.store(true);
    const std::uint64_t one = 1;
    if (::write(stream_->wake_fd, &one, sizeof one) < 0) {
        // The eventfd cannot fill up with one write; nothing to do.
    }
}

void X11CaptureSource::stop() {
    request_stop();
    std::shared_ptr<Stream> stream = std::move(stream_);
    stream_ = nullptr;
    if (!stream) return;
    if (std::this_thread::get_id() == stream->thread_id.load()) return;  // a sink call's own stop
    std::unique_lock lock(stream->exit_mutex);
    if (!stream->exit_changed.wait_for(lock, std::chrono::seconds(1),
                                       [&] { return stream->exited; })) {
        // A server that stopped answering keeps the thread in a reply: break the connection
        // so xcb gives up on it.
        ::shutdown(xcb_get_file_descriptor(stream->connection->get()), SHUT_RDWR);
        stream->exit_changed.wait(lock, [&] { return stream->exited; });
    }
}

}  // namespace zv::x11
