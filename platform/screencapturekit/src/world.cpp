// The world's state and its control functions for tests.
#include "../world/sck_world.h"

#include "buffers.h"
#include "world_state.h"

namespace zv::sck::detail {

World& world() {
    static World* instance = [] {  // outlives every pool thread
        auto* w = new World;
        w->modes = default_modes();
        return w;
    }();
    return *instance;
}

bool stop_on_its_own(const std::shared_ptr<SCStream::Core>& core, NSErrorRef error, bool wait) {
    if (!end_running(core)) return false;
    world().note("stopped with error " + std::to_string(core->id));
    std::shared_ptr<SCStreamDelegate> delegate;
    std::shared_ptr<SCStream> stream;
    {
        std::lock_guard lock(core->mutex);
        delegate = core->delegate.lock();
        stream = core->owner.lock();
    }
    if (!delegate || !stream) return true;
    auto done = std::make_shared<DispatchSemaphore>(0);
    Task::launch([delegate, stream, error, done] {
        delegate->streamDidStopWithError(*stream, error);
        done->signal();
    });
    if (wait) done->wait();
    return true;
}

}  // namespace zv::sck::detail

namespace zv::sck_world {

using namespace zv::sck;

using detail::world;

void reset() {
    release_held_starts();
    release_held_stops();
    detail::World& w = world();
    std::lock_guard lock(w.mutex);
    w.content.reset();
    w.queries.clear();
    w.osVersion = {14, 5, 0};
    w.queryError = w.addOutputError = w.startError = w.stopError = nullptr;
    w.startMode = StartMode::complete;
    w.rendering = true;
    w.pictureChanging = true;
    w.pictureChanges = 0;
    w.startedSample = StartedSample::withPicture;
    w.modes = detail::default_modes();
    w.fault = Fault::none;
    w.stopMode = StopMode::complete;
    w.events.clear();
    w.nextStreamID = 1;
    detail::pool_set_keep_idle(detail::POOL_KEEP_IDLE);
}

void set_pool_keep_idle(std::chrono::milliseconds keep) {
    detail::pool_set_keep_idle(keep);
}

void set_content(std::vector<std::shared_ptr<SCDisplay>> displays,
                 std::vector<std::shared_ptr<SCRunningApplication>> applications,
                 std::vector<std::shared_ptr<SCWindow>> windows) {
    auto modes = detail::unscaled_modes(displays);
    std::lock_guard lock(world().mutex);
    world().content.emplace(std::move(displays), std::move(applications), std::move(windows));
    world().modes = std::move(modes);
}

void restore_default_content() {
    std::lock_guard lock(world().mutex);
    world().content.reset();
    world().modes = detail::default_modes();
}

void set_display_mode(CGDirectDisplayID display, std::optional<DisplayModeSize> mode) {
    std::lock_guard lock(world().mutex);
    if (mode) {
        world().modes[display] = *mode;
    } else {
        world().modes.erase(display);
    }
}

std::size_t display_modes_outstanding() {
    std::lock_guard lock(world().mutex);
    return world().modesOutstanding;
}

std::optional<NSOperatingSystemVersion> stream_error_code_since(NSInteger code) {
    if (code >= SCStreamErrorMissingBackgroundMode && code <= SCStreamErrorInsufficientStorage) {
        return NSOperatingSystemVersion{27, 0, 0};
    }
    if (code >= SCStreamErrorSystemStoppedStream &&
        code <= SCStreamErrorFailedToStartMicrophoneCapture) {
        return NSOperatingSystemVersion{15, 0, 0};
    }
    if (code >= SCStreamErrorFailedToStopAudioCapture &&
        code <= SCStreamErrorFailedToStartAudioCapture) {
        return NSOperatingSystemVersion{13, 0, 0};
    }
    if (code >= SCStreamErrorUserStopped && code <= SCStreamErrorUserDeclined) {
        return NSOperatingSystemVersion{12, 3, 0};
    }
    return std::nullopt;
}

std::vector<QueryArguments> queries() {
    std::lock_guard lock(world().mutex);
    return world().queries;
}

void set_os_version(NSInteger major, NSInteger minor, NSInteger patch) {
    std::lock_guard lock(world().mutex);
    world().osVersion = {major, minor, patch};
}

void fail_query(NSErrorRef error) {
    std::lock_guard lock(world().mutex);
    world().queryError = std::move(error);
}

void fail_add_output(NSErrorRef error) {
    std::lock_guard lock(world().mutex);
    world().addOutputError = std::move(error);
}

void fail_start(NSErrorRef error) {
    std::lock_guard lock(world().mutex);
    world().startError = std::move(error);
}

void fail_stop(NSErrorRef error) {
    std::lock_guard lock(world().mutex);
    world().stopError = std::move(error);
}

void set_start_mode(StartMode mode) {
    std::lock_guard lock(world().mutex);
    world().startMode = mode;
}

std::size_t release_held_starts() {
    std::vector<std::pair<std::weak_ptr<SCStream::Core>, SCStream::CompletionHandler>> held;
    {
        std::lock_guard lock(world().mutex);
        held.swap(world().heldStarts);
    }
    for (auto& [weakCore, handler] : held) {
        if (auto core = weakCore.lock()) detail::begin_running(core);
        Task::launch([handler = std::move(handler)] { handler(nullptr); });
    }
    return held.size();
}

void set_rendering(bool on) {
    std::lock_guard lock(world().mutex);
    world().rendering = on;
}

std::shared_ptr<SCStream> last_stream() {
    std::lock_guard lock(world().mutex);
    return world().lastStream.lock();
}

std::size_t running_streams() {
    std::vector<std::weak_ptr<SCStream::Core>> cores;
    {
        std::lock_guard lock(world().mutex);
        cores = world().cores;
    }
    std::size_t running = 0;
    for (auto& weakCore : cores) {
        if (auto core = weakCore.lock()) {
            std::lock_guard lock(core->mutex);
            if (core->state == SCStream::Core::State::running) ++running;
        }
    }
    return running;
}

std::vector<std::string> events() {
    std::lock_guard lock(world().mutex);
    return world().events;
}

bool stop_stream_with_error(const std::shared_ptr<SCStream>& stream, NSErrorRef error) {
    if (error && error->domain() == SCStreamErrorDomain) {
        auto since = stream_error_code_since(error->code());
        if (!since || !NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion(*since)) {
            return false;
        }
    }
    return stream && detail::stop_on_its_own(stream->core(), std::move(error), true);
}

void set_picture_changing(bool changing) {
    std::lock_guard lock(world().mutex);
    world().pictureChanging = changing;
}

void change_picture() {
    {
        std::lock_guard lock(world().mutex);
        world().pictureChanges += 1;
    }
    for (auto& weakCore : world().running_cores()) {
        if (auto core = weakCore.lock()) {
            std::lock_guard lock(core->mutex);
            core->wake.notify_all();
        }
    }
}

void set_started_sample(StartedSample started) {
    std::lock_guard lock(world().mutex);
    world().startedSample = started;
}

void set_fault(Fault fault) {
    std::lock_guard lock(world().mutex);
    world().fault = fault;
}

void set_stop_mode(StopMode mode) {
    std::lock_guard lock(world().mutex);
    world().stopMode = mode;
}

std::size_t release_held_stops() {
    std::vector<SCStream::CompletionHandler> held;
    {
        std::lock_guard lock(world().mutex);
        held.swap(world().heldStops);
    }
    for (auto& handler : held) {
        Task::launch([handler = std::move(handler)] { handler(nullptr); });
    }
    return held.size();
}

SentCounts sent(const std::shared_ptr<SCStream>& stream) {
    SentCounts counts;
    std::lock_guard lock(stream->core()->mutex);
    for (std::size_t i = 0; i < 6; ++i) counts.byStatus[i] = stream->core()->sent[i];
    return counts;
}

void feed(const std::shared_ptr<SCStream>& stream, std::shared_ptr<CMSampleBufferObject> sample,
          SCStreamOutputType type) {
    detail::dispatch_sample(stream->core(), std::move(sample), type, false);
}

void drain(const std::shared_ptr<SCStream>& stream) {
    std::vector<SCStream::Core::Output> outputs;
    {
        std::lock_guard lock(stream->core()->mutex);
        outputs = stream->core()->outputs;
    }
    for (auto& out : outputs) out.queue->sync([] {});
}

void deliver_now(const std::shared_ptr<SCStream>& stream, CMSampleBufferRef sample,
                 SCStreamOutputType type) {
    // One output at a time, copying nothing that allocates: allocation counts see delivery only.
    for (std::size_t i = 0;; ++i) {
        std::shared_ptr<SCStreamOutput> target;
        {
            std::lock_guard lock(stream->core()->mutex);
            if (i >= stream->core()->outputs.size()) return;
            target = stream->core()->outputs[i].output.lock();
        }
        if (target) target->streamDidOutputSampleBuffer(*stream, sample, type);
    }
}

std::shared_ptr<DispatchQueue> output_queue(const std::shared_ptr<SCStream>& stream) {
    std::lock_guard lock(stream->core()->mutex);
    return stream->core()->outputs.empty() ? nullptr : stream->core()->outputs.front().queue;
}

std::shared_ptr<CVBufferObject> make_pixel_buffer(const PixelBufferSpec& layout) {
    std::size_t luma =
        layout.lumaBytesPerRow ? layout.lumaBytesPerRow : (layout.width + 63) / 64 * 64;
    std::size_t chromaWidth = (layout.width + 1) / 2 * 2;
    std::size_t chroma =
        layout.chromaBytesPerRow ? layout.chromaBytesPerRow : std::max(luma, chromaWidth);
    auto buffer = detail::make_nv12(layout.width, layout.height, luma, chroma);
    buffer->pixelFormat = layout.pixelFormat;
    buffer->planeCount = layout.planeCount;
    buffer->planes[0].nullAddress = layout.nullLuma;
    buffer->planes[1].nullAddress = layout.nullChroma;
    for (std::size_t p = 0; p < 2; ++p) {
        CVBufferObject::Plane& plane = buffer->planes[p];
        for (std::size_t r = 0; r < plane.height; ++r) {
            std::uint8_t* row = plane.storage.get() + r * plane.bytesPerRow;
            for (std::size_t c = 0; c < plane.bytesPerRow; ++c) {
                auto v = static_cast<std::uint8_t>(r * 7 + c * 13 + p * 101 + 1);
                if (v == 0xAA) v = 0xAB;  // 0xAA marks padding only
                row[c] = c < plane.width ? v : 0xAA;
            }
        }
    }
    return buffer;
}

std::shared_ptr<CMSampleBufferObject> make_sample(std::shared_ptr<CVBufferObject> image, CMTime pts,
                                                  bool valid, std::optional<SCFrameStatus> status) {
    auto sample =
        detail::make_screen_sample(std::move(image), pts, status.value_or(SCFrameStatusComplete));
    if (!status) sample->attachments.reset();
    sample->valid = valid;
    return sample;
}

LockCounts lock_counts(CVPixelBufferRef b) {
    return {b->locks.load(), b->unlocks.load(), b->readOnlyLocks.load(),
            b->mismatchedUnlocks.load(), b->unlockedPlaneReads.load()};
}

const std::uint8_t* plane_bytes(CVPixelBufferRef pixelBuffer, std::size_t plane) {
    return pixelBuffer->planes[plane].storage.get();
}

}  // namespace zv::sck_world
