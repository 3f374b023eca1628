#include "screencopy_stream.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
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
#include "frame_pacer.h"
#include "library_tasks.h"
#include "sway_tree.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace zv::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

// A compositor that fails this many copies in a row, its output still there, will not copy it.
constexpr int kFailuresInARow = 5;
// How soon a copy that showed no change is followed by the next one (the compositor adds up to
// one refresh): the delay of a change after a still spell, and the cost of watching.
constexpr auto kStillPoll = std::chrono::milliseconds(16);
// How long before a frame's turn its copy is asked for (at most half an interval), and how much
// sooner than a whole interval after the last one a frame may have been shown.
constexpr auto kAskEarly = std::chrono::milliseconds(10);
constexpr auto kEarlyTolerance = std::chrono::milliseconds(2);

// A presentation time in seconds of the monotonic clock as a steady_clock reading; one that is
// plainly of another clock counts as now.
Clock::time_point shown_time(double seconds) {
    const auto now = Clock::now();
    const auto shown = Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    return (shown > now + std::chrono::seconds(1) || shown < now - std::chrono::seconds(1)) ? now
                                                                                            : shown;
}

// The shared-memory picture the compositor copies into, kept while its layout stays the same.
class ShmBuffer {
public:
    ~ShmBuffer() { release(); }

    bool ensure(wl_shm* shm, std::uint32_t format, int width, int height, int stride) {
        if (buffer_ != nullptr && format == format_ && width == width_ && height == height_ &&
            stride == stride_) {
            return true;
        }
        release();
        const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        const int fd = ::memfd_create("zv-screencopy", MFD_CLOEXEC);
        if (fd < 0) return false;
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            return false;
        }
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
        buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
        wl_shm_pool_destroy(pool);
        ::close(fd);
        data_ = static_cast<std::uint8_t*>(data);
        size_ = size;
        format_ = format;
        width_ = width;
        height_ = height;
        stride_ = stride;
        return true;
    }

    wl_buffer* buffer() const { return buffer_; }
    XrgbImage image(bool yInverted) const { return {data_, stride_, width_, height_, yInverted}; }
    // Same layout and the same bytes.
    bool same_picture(const ShmBuffer& other) const {
        return buffer_ != nullptr && other.buffer_ != nullptr && format_ == other.format_ &&
               width_ == other.width_ && height_ == other.height_ && stride_ == other.stride_ &&
               std::memcmp(data_, other.data_, size_) == 0;
    }

private:
    void release() {
        if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
        if (data_ != nullptr) ::munmap(data_, size_);
        buffer_ = nullptr;
        data_ = nullptr;
    }

    wl_buffer* buffer_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t format_ = 0;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

class CopiedFrame final : public ScreencopyFrame {
public:
    CopiedFrame(const XrgbImage& image, int width, int height, double timestamp,
                std::vector<std::uint8_t>& scratch)
        : image_(image), width_(width), height_(height), timestamp_(timestamp), scratch_(scratch) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    double timestamp() const override { return timestamp_; }
    bool write(const Nv12Destination& destination) override {
        if (written_ || destination.y == nullptr || destination.uv == nullptr ||
            destination.width != width_ || destination.height != height_) {
            return false;
        }
        written_ = true;
        convert_to_nv12(image_, destination, scratch_);
        return true;
    }

private:
    const XrgbImage image_;
    const int width_;
    const int height_;
    const double timestamp_;
    std::vector<std::uint8_t>& scratch_;
    bool written_ = false;
};

}  // namespace

struct ScreencopyStream::State {
    std::unique_ptr<WaylandDisplay> display;
    ScreencopyConfig config;
    ScreencopySink* sink = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopRequested{false};
    std::atomic<std::thread::id> threadId{};
    std::mutex exitMutex;
    std::condition_variable exitChanged;
    bool exited = false;  // guarded by exitMutex

    // Capture thread only from here on.
    std::uint32_t registryName = 0;
    zwlr_screencopy_frame_v1* frame = nullptr;  // the copy asked for, if any
    struct Offer {
        bool shm = false;
        std::uint32_t format = 0;
        int width = 0;
        int height = 0;
        int stride = 0;
    } offer;
    bool bufferDone = false;
    bool ready = false;
    bool failed = false;
    bool yInverted = false;
    double shownAt = 0;
    bool wholeNext = false;  // the next copy must not wait for damage
    int failuresInARow = 0;
    // Copies alternate between two pictures, so each can be compared with the last one sent:
    // sway reports every output commit as wholly damaged, a still screen included, so only
    // the bytes tell a change.
    ShmBuffer shm[2];
    int current = 0;        // the one being copied into
    bool delivered = false;  // the other one holds the last frame sent
    std::vector<std::uint8_t> scratch;
    std::optional<SwayIpc> ipc;
    std::vector<PixelRect> lastBlackout;  // the excluded windows at the last look

    ~State() {
        if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void run();
    bool request_copy(WlrootsError* error);
    bool copy_into_buffer(WlrootsError* error);
    bool deliver();
    std::vector<PixelRect> blackout(const XrgbImage& image);
    void finish_frame();
};

namespace {

using State = ScreencopyStream::State;

// wl_shm's two 32-bit formats whose bytes are B, G, R, then X or A.
bool readable_format(std::uint32_t format) {
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}

void frame_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format,
                  std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    auto* state = static_cast<State*>(data);
    // The first readable offer wins; later ones of another format change nothing.
    if (state->offer.shm && readable_format(state->offer.format)) return;
    state->offer = {true, format, static_cast<int>(width), static_cast<int>(height),
                    static_cast<int>(stride)};
    // Before version 3 the offer is complete with this one event.
    if (state->display->screencopy_version() < 3) state->bufferDone = true;
}
void frame_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<State*>(data)->yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void frame_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t secondsHigh,
                 std::uint32_t secondsLow, std::uint32_t nanoseconds) {
    auto* state = static_cast<State*>(data);
    const std::uint64_t seconds = (static_cast<std::uint64_t>(secondsHigh) << 32) | secondsLow;
    // The compositor's presentation clock is the monotonic one, as steady_clock here.
    state->shownAt = static_cast<double>(seconds) + nanoseconds / 1e9;
    state->ready = true;
}
void frame_failed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<State*>(data)->failed = true;
}
void frame_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void frame_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
}
void frame_buffer_done(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<State*>(data)->bufferDone = true;
}
const zwlr_screencopy_frame_v1_listener kFrameListener = {
    frame_buffer, frame_flags,  frame_ready,       frame_failed,
    frame_damage, frame_dmabuf, frame_buffer_done,
};

}  // namespace

bool State::request_copy(WlrootsError* error) {
    wl_output* output = display->output_object(registryName);
    if (output == nullptr) {
        *error = {WlrootsErrorCode::output_removed, "captured output removed"};
        return false;
    }
    offer = {};
    bufferDone = ready = failed = yInverted = false;
    frame = zwlr_screencopy_manager_v1_capture_output(display->screencopy(),
                                                      config.showsCursor ? 1 : 0, output);
    zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, this);
    return true;
}

bool State::copy_into_buffer(WlrootsError* error) {
    bufferDone = false;
    if (!offer.shm || !readable_format(offer.format)) {
        *error = {WlrootsErrorCode::unsupported_format,
                  "compositor offers no XRGB8888 or ARGB8888 shared-memory copy"};
        return false;
    }
    if (offer.width <= 0 || offer.height <= 0 || offer.stride < offer.width * 4 ||
        !shm[current].ensure(display->shm(), offer.format, offer.width, offer.height,
                             offer.stride)) {
        *error = {WlrootsErrorCode::internal, "cannot make the shared-memory picture"};
        return false;
    }
    // The first copy, and one after a black-out shrank, go out without waiting for damage.
    if (wholeNext || display->screencopy_version() < 2) {
        zwlr_screencopy_frame_v1_copy(frame, shm[current].buffer());
    } else {
        zwlr_screencopy_frame_v1_copy_with_damage(frame, shm[current].buffer());
    }
    wholeNext = false;
    return true;
}

std::vector<PixelRect> State::blackout(const XrgbImage& image) {
    if (!config.excludePID) return {};
    OutputPlacement placement;
    bool placed = false;
    for (const auto& output : display->outputs()) {
        if (output.registryName != registryName) continue;
        placement = {output.logical, image.width, image.height};
        placed = true;
    }
    if (!ipc && !config.swaySocket.empty()) ipc = SwayIpc::connect(config.swaySocket);
    std::optional<std::vector<SwayWindow>> windows;
    if (ipc) windows = ipc->windows();
    if (!ipc || !windows) ipc.reset();
    std::vector<PixelRect> now;
    if (windows && placed) {
        for (const auto& window : *windows) {
            // Every output's windows: a floating one may reach into this output from the
            // output whose tree holds it; the conversion clips away what lies elsewhere.
            if (window.pid != *config.excludePID || !window.visible) continue;
            for (const PixelRect& part : {window.rect, window.title}) {
                const PixelRect rect = to_output_pixels(part, placement);
                if (!rect.empty()) now.push_back(rect);
            }
        }
    } else {
        now = lastBlackout;  // no fresh look: where they were is the best guess
    }
    // A window that moved while the copy was made shows at either place.
    std::vector<PixelRect> painted = now;
    for (const auto& previous : lastBlackout) {
        if (std::find(now.begin(), now.end(), previous) == now.end()) {
            painted.push_back(previous);
            wholeNext = true;  // the old place is shown again by a fresh copy soon
        }
    }
    lastBlackout = std::move(now);
    return painted;
}

bool State::deliver() {
    const XrgbImage image = shm[current].image(yInverted);
    if (image.width != config.pictureWidth || image.height != config.pictureHeight) {
        // A mode change: the picture keeps its proportions in a frame of the new size, within
        // the host's bound, rather than being stretched into the old one.
        const FrameSize size =
            capture_frame_size(image.width, image.height, config.maxWidth, config.maxHeight);
        config.width = static_cast<int>(size.width);
        config.height = static_cast<int>(size.height);
        config.pictureWidth = image.width;
        config.pictureHeight = image.height;
    }
    const std::vector<PixelRect> black = blackout(image);
    if (!black.empty()) fill_black(image, black);
    if (delivered && shm[current].same_picture(shm[1 - current])) return false;
    if (stopRequested.load()) return false;
    CopiedFrame copied(image, config.width, config.height, shownAt, scratch);
    sink->frame_ready(copied);
    delivered = true;
    current = 1 - current;
    return true;
}

void State::finish_frame() {
    if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
    frame = nullptr;
}

void State::run() {
    threadId.store(std::this_thread::get_id());
    WlrootsError error;
    bool broken = false;
    // Paced by when the frames sent were shown.
    FramePacer pacer(FramePacer::interval_for(config.fps));
    const Clock::duration interval = pacer.interval();
    Clock::time_point next = Clock::now();  // the earliest time to ask for the next copy
    const Clock::duration askEarly = std::min<Clock::duration>(interval / 2, kAskEarly);
    wholeNext = true;
    while (!broken && !stopRequested.load()) {
        if (display->removed(registryName)) {
            error = {WlrootsErrorCode::output_removed, "captured output removed"};
            broken = true;
            break;
        }
        if (frame == nullptr && Clock::now() >= next) {
            if (!request_copy(&error)) {
                broken = true;
                break;
            }
        }
        int timeout = -1;
        if (frame == nullptr) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        if (!display->dispatch(timeout, wakeFd)) {
            error = {WlrootsErrorCode::connection_lost, "Wayland compositor connection lost"};
            broken = true;
            break;
        }
        std::uint64_t drained;
        if (::read(wakeFd, &drained, sizeof drained) < 0) drained = 0;
        if (frame == nullptr) continue;
        if (failed) {
            finish_frame();
            // An output being removed fails its copies just before it goes: look again soon.
            if (++failuresInARow >= kFailuresInARow && !display->removed(registryName)) {
                error = {WlrootsErrorCode::copy_failed, "compositor failed to copy the output"};
                broken = true;
                break;
            }
            next = Clock::now() + std::min<Clock::duration>(interval, std::chrono::milliseconds(50));
            wholeNext = true;
            continue;
        }
        if (ready) {
            failuresInARow = 0;
            finish_frame();
            // Frames are paced by when the compositor showed them, which falls on its refresh
            // grid: a copy is asked for a little before the interval is up, so the refresh that
            // ends it is the one copied, and one shown too soon after the last frame sent is
            // taken again at the next refresh. A change after a frame at least an interval old
            // is so copied as soon as it is shown; faster changes wait for their turn. A copy
            // that showed nothing new is followed by the next one about a refresh later.
            const Clock::time_point shown = shown_time(shownAt);
            if (!pacer.due(shown + kEarlyTolerance)) {
                next = Clock::now();
                continue;
            }
            if (deliver()) {
                pacer.frame_taken(shown);
                next = pacer.earliest(shown) - askEarly;
            } else {
                next = Clock::now() + std::min<Clock::duration>(interval, kStillPoll);
            }
            continue;
        }
        if (bufferDone && !copy_into_buffer(&error)) {
            broken = true;
            break;
        }
    }
    if (broken && !stopRequested.load()) sink->stream_stopped(error);
    finish_frame();
    std::lock_guard lock(exitMutex);
    exited = true;
    exitChanged.notify_all();
}

std::unique_ptr<ScreencopyStream> ScreencopyStream::start(std::unique_ptr<WaylandDisplay> display,
                                                          const ScreencopyConfig& config,
                                                          ScreencopySink& sink,
                                                          WlrootsError* error) {
    auto state = std::make_shared<State>();
    for (const auto& output : display->outputs()) {
        if (output.name == config.outputName) state->registryName = output.registryName;
    }
    if (state->registryName == 0) {
        *error = {WlrootsErrorCode::output_removed, "captured output removed"};
        return nullptr;
    }
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) {
        *error = {WlrootsErrorCode::internal, "cannot create the capture thread's wake-up"};
        return nullptr;
    }
    state->display = std::move(display);
    state->config = config;
    state->sink = &sink;
    if (config.excludePID && !config.swaySocket.empty()) {
        state->ipc = SwayIpc::connect(config.swaySocket);
    }
    // A library task: the state is shared with its thread, so a stop from a sink call can leave
    // it running to its end, and the library's stop joins it.
    if (!LibraryTasks::shared().launch([state] { state->run(); })) {
        *error = {WlrootsErrorCode::internal, "cannot start the capture thread"};
        return nullptr;
    }
    return std::unique_ptr<ScreencopyStream>(new ScreencopyStream(std::move(state)));
}

ScreencopyStream::~ScreencopyStream() {
    stop();
}

void ScreencopyStream::request_stop() {
    if (!state_) return;
    state_->stopRequested.store(true);
    const std::uint64_t one = 1;
    if (::write(state_->wakeFd, &one, sizeof one) < 0) {
        // An eventfd cannot fill up with one write; nothing to do.
    }
}

void ScreencopyStream::stop() {
    request_stop();
    std::shared_ptr<State> state = std::move(state_);
    state_ = nullptr;
    if (!state) return;
    if (std::this_thread::get_id() == state->threadId.load()) return;  // a sink call's own stop
    std::unique_lock lock(state->exitMutex);
    state->exitChanged.wait(lock, [&] { return state->exited; });
}

}  // namespace zv::wlroots
