#include "screencopy_stream.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_geometry.h"
#include "change_tracker.h"
#include "copy_pacer.h"
#include "library_tasks.h"
#include "window_blackout.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace zv::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

// A compositor that fails this many copies in a row, its output still there, will not copy it.
constexpr int FAILURES_IN_A_ROW = 5;
// A presentation time in seconds of the monotonic clock as a steady_clock reading; one that is
// plainly of another clock counts as now.
Clock::time_point shown_time(double seconds) {
    const auto now = Clock::now();
    const auto shown = Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    return (shown > now + std::chrono::seconds(1) || shown < now - std::chrono::seconds(1)) ? now
                                                                                            : shown;
}

class CopiedFrame final : public ScreencopyFrame {
public:
    CopiedFrame(const XrgbImage& image, std::int32_t transform, int width, int height,
                double timestamp, ConversionScratch& scratch)
        : image_(image),
          transform_(transform),
          width_(width),
          height_(height),
          timestamp_(timestamp),
          scratch_(scratch) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    double timestamp() const override { return timestamp_; }
    bool write(const Nv12Destination& destination) override {
        if (written_ || destination.y == nullptr || destination.uv == nullptr ||
            destination.width != width_ || destination.height != height_) {
            return false;
        }
        written_ = true;
        convert_to_nv12(image_, transform_, destination, scratch_);
        return true;
    }

private:
    const XrgbImage image_;
    const std::int32_t transform_;
    const int width_;
    const int height_;
    const double timestamp_;
    ConversionScratch& scratch_;
    bool written_ = false;
};

}  // namespace

struct ScreencopyStream::State {
    std::unique_ptr<WaylandDisplay> display;
    ScreencopyConfig config;
    ScreencopySink* sink = nullptr;
    int wake_fd = -1;
    std::atomic<bool> stop_requested{false};
    std::atomic<std::thread::id> thread_id{};
    std::mutex exit_mutex;
    std::condition_variable exit_changed;
    bool exited = false;  // guarded by exitMutex

    // Capture thread only from here on.
    std::uint32_t registry_name = 0;
    zwlr_screencopy_frame_v1* frame = nullptr;  // the copy asked for, if any
    struct Offer {
        bool shm = false;
        std::uint32_t format = 0;
        int width = 0;
        int height = 0;
        int stride = 0;
    } offer;
    bool buffer_done = false;
    bool ready = false;
    bool failed = false;
    bool y_inverted = false;
    double shown_at = 0;
    bool whole_next = false;      // the next copy must not wait for damage
    bool damage_tracked = false;  // a copy with damage was asked for
    int failures_in_a_row = 0;
    ChangeTracker changes;
    std::int32_t sent_transform = WL_OUTPUT_TRANSFORM_NORMAL;  // of the last frame sent
    ConversionScratch scratch;
    std::optional<WindowBlackout> blackout;

    ~State() {
        if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void run();
    bool request_copy(WlrootsError* error);
    bool copy_into_buffer(WlrootsError* error);
    bool deliver();
    std::optional<WaylandOutput> output() const;
    void finish_frame();
};

namespace {

using State = ScreencopyStream::State;

// wl_shm's two 32-bit formats whose bytes are B, G, R, then X or A.
bool readable_format(std::uint32_t format) {
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}

void frame_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
                  std::uint32_t height, std::uint32_t stride) {
    auto* state = static_cast<State*>(data);
    // The first readable offer wins; later ones of another format change nothing.
    if (state->offer.shm && readable_format(state->offer.format)) return;
    state->offer = {true, format, static_cast<int>(width), static_cast<int>(height),
                    static_cast<int>(stride)};
    // Before version 3 the offer is complete with this one event.
    if (state->display->screencopy_version() < 3) state->buffer_done = true;
}
void frame_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<State*>(data)->y_inverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void frame_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t seconds_high,
                 std::uint32_t seconds_low, std::uint32_t nanoseconds) {
    auto* state = static_cast<State*>(data);
    const std::uint64_t seconds = (static_cast<std::uint64_t>(seconds_high) << 32) | seconds_low;
    // The compositor's presentation clock is the monotonic one, as steady_clock here.
    state->shown_at = static_cast<double>(seconds) + nanoseconds / 1e9;
    state->ready = true;
}
void frame_failed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<State*>(data)->failed = true;
}
void frame_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void frame_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void frame_buffer_done(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<State*>(data)->buffer_done = true;
}
const zwlr_screencopy_frame_v1_listener FRAME_LISTENER = {
    frame_buffer, frame_flags,  frame_ready,       frame_failed,
    frame_damage, frame_dmabuf, frame_buffer_done,
};

}  // namespace

bool State::request_copy(WlrootsError* error) {
    wl_output* output = display->output_object(registry_name);
    if (output == nullptr) {
        *error = {WlrootsErrorCode::OutputRemoved, "captured output removed"};
        return false;
    }
    offer = {};
    buffer_done = ready = failed = y_inverted = false;
    frame = zwlr_screencopy_manager_v1_capture_output(display->screencopy(),
                                                      config.shows_cursor ? 1 : 0, output);
    zwlr_screencopy_frame_v1_add_listener(frame, &FRAME_LISTENER, this);
    return true;
}

bool State::copy_into_buffer(WlrootsError* error) {
    buffer_done = false;
    if (!offer.shm || !readable_format(offer.format)) {
        *error = {WlrootsErrorCode::UnsupportedFormat,
                  "compositor offers no XRGB8888 or ARGB8888 shared-memory copy"};
        return false;
    }
    ShmPicture& target = changes.target();
    const PictureLayout layout{offer.format, offer.width, offer.height, offer.stride};
    if (offer.width <= 0 || offer.height <= 0 || offer.stride < offer.width * 4 ||
        !target.ensure(display->shm(), layout)) {
        *error = {WlrootsErrorCode::Internal, "cannot make the shared-memory picture"};
        return false;
    }
    // The compositor keeps our damage from our first copy with damage on, and only then: one
    // asked for and dropped at once, before the first whole copy, makes every change from then
    // on count, so a change between the first frame and the next copy is not lost.
    if (!damage_tracked && display->screencopy_version() >= 2) {
        zwlr_screencopy_frame_v1_copy_with_damage(frame, target.buffer());
        finish_frame();
        damage_tracked = true;
        return true;
    }
    // The first copy, one after a black-out shrank, and one of a size other than the last
    // frame's go out without waiting for damage.
    if (whole_next || changes.needs_whole_copy(layout) || display->screencopy_version() < 2) {
        zwlr_screencopy_frame_v1_copy(frame, target.buffer());
    } else {
        zwlr_screencopy_frame_v1_copy_with_damage(frame, target.buffer());
    }
    // whole_next holds until a copy is looked at: one the pacer turns away for coming too soon
    // must not leave the next waiting for damage a still screen never makes.
    return true;
}

std::optional<WaylandOutput> State::output() const {
    for (const auto& output : display->outputs()) {
        if (output.registry_name == registry_name) return output;
    }
    return std::nullopt;
}

bool State::deliver() {
    whole_next = false;
    const XrgbImage image = changes.target().image(y_inverted);
    const std::optional<WaylandOutput> shown = output();
    const std::int32_t transform = shown ? shown->transform : WL_OUTPUT_TRANSFORM_NORMAL;
    const bool sideways = turns_sideways(transform);
    const int upright_width = sideways ? image.height : image.width;
    const int upright_height = sideways ? image.width : image.height;
    if (upright_width != config.picture_width || upright_height != config.picture_height) {
        // A mode change or a turn: the picture keeps its proportions in a frame of the new
        // size, within the host's bound, rather than being stretched into the old one.
        const FrameSize size =
            capture_frame_size(upright_width, upright_height, config.maxWidth, config.maxHeight);
        config.width = static_cast<int>(size.width);
        config.height = static_cast<int>(size.height);
        config.picture_width = upright_width;
        config.picture_height = upright_height;
    }
    std::optional<OutputPlacement> placement;
    if (shown) placement = OutputPlacement{shown->logical, upright_width, upright_height};
    if (blackout) {
        const WindowBlackout::Painted painted =
            blackout->paint(image, transform, placement, Clock::now());
        if (painted.whole_next) whole_next = true;  // the old place is shown again soon
        if (painted.hold) return false;
    }
    // The same bytes turned another way are another picture: the output's new transform may
    // come after the copy it first applies to.
    if (!changes.changed() && transform == sent_transform) return false;
    if (stop_requested.load()) return false;
    CopiedFrame copied(image, transform, config.width, config.height, shown_at, scratch);
    sink->frame_ready(copied);
    changes.sent();
    sent_transform = transform;
    return true;
}

void State::finish_frame() {
    if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
    frame = nullptr;
}

void State::run() {
    thread_id.store(std::this_thread::get_id());
    WlrootsError error;
    bool broken = false;
    CopyPacer pacer(config.fps, Clock::now());
    whole_next = true;
    while (!broken && !stop_requested.load()) {
        if (display->removed(registry_name)) {
            error = {WlrootsErrorCode::OutputRemoved, "captured output removed"};
            broken = true;
            break;
        }
        if (frame == nullptr && Clock::now() >= pacer.next()) {
            if (!request_copy(&error)) {
                broken = true;
                break;
            }
        }
        int timeout = -1;
        if (frame == nullptr) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(pacer.next() - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        if (!display->dispatch(timeout, wake_fd)) {
            error = {WlrootsErrorCode::ConnectionLost, "Wayland compositor connection lost"};
            broken = true;
            break;
        }
        std::uint64_t drained;
        if (::read(wake_fd, &drained, sizeof drained) < 0) drained = 0;
        if (frame == nullptr) continue;
        if (failed) {
            finish_frame();
            // An output being removed fails its copies just before it goes: look again soon.
            if (++failures_in_a_row >= FAILURES_IN_A_ROW && !display->removed(registry_name)) {
                error = {WlrootsErrorCode::CopyFailed, "compositor failed to copy the output"};
                broken = true;
                break;
            }
            pacer.failed(Clock::now());
            whole_next = true;
            continue;
        }
        if (ready) {
            failures_in_a_row = 0;
            finish_frame();
            const Clock::time_point shown = shown_time(shown_at);
            if (!pacer.may_send(shown, Clock::now())) {
                // The damage this copy answered is spent: the next copy must not wait for more,
                // or the last change before a still spell never goes out.
                whole_next = true;
                continue;
            }
            if (deliver()) {
                pacer.sent(shown);
            } else {
                pacer.unchanged(Clock::now());
            }
            continue;
        }
        if (buffer_done && !copy_into_buffer(&error)) {
            broken = true;
            break;
        }
    }
    if (broken && !stop_requested.load()) sink->stream_stopped(error);
    finish_frame();
    std::lock_guard lock(exit_mutex);
    exited = true;
    exit_changed.notify_all();
}

std::unique_ptr<ScreencopyStream> ScreencopyStream::start(std::unique_ptr<WaylandDisplay> display,
                                                          const ScreencopyConfig& config,
                                                          ScreencopySink& sink,
                                                          WlrootsError* error) {
    auto state = std::make_shared<State>();
    for (const auto& output : display->outputs()) {
        if (output.name == config.output_name) state->registry_name = output.registry_name;
    }
    if (state->registry_name == 0) {
        *error = {WlrootsErrorCode::OutputRemoved, "captured output removed"};
        return nullptr;
    }
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) {
        *error = {WlrootsErrorCode::Internal, "cannot create the capture thread's wake-up"};
        return nullptr;
    }
    state->display = std::move(display);
    state->config = config;
    state->sink = &sink;
    if (config.excludePID) state->blackout.emplace(config.excludePID, config.sway_socket);
    // A library task: the state is shared with its thread, so a stop from a sink call can leave
    // it running to its end, and the library's stop joins it.
    if (!LibraryTasks::shared().launch([state] { state->run(); })) {
        *error = {WlrootsErrorCode::Internal, "cannot start the capture thread"};
        return nullptr;
    }
    return std::unique_ptr<ScreencopyStream>(new ScreencopyStream(std::move(state)));
}

ScreencopyStream::~ScreencopyStream() {
    stop();
}

void ScreencopyStream::request_stop() {
    if (!state_) return;
    state_->stop_requested.store(true);
    const std::uint64_t one = 1;
    if (::write(state_->wake_fd, &one, sizeof one) < 0) {
        // An eventfd cannot fill up with one write; nothing to do.
    }
}

void ScreencopyStream::stop() {
    request_stop();
    std::shared_ptr<State> state = std::move(state_);
    state_ = nullptr;
    if (!state) return;
    if (std::this_thread::get_id() == state->thread_id.load()) return;  // a sink call's own stop
    std::unique_lock lock(state->exit_mutex);
    state->exit_changed.wait(lock, [&] { return state->exited; });
}

}  // namespace zv::wlroots
