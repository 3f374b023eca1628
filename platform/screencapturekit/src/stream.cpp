// SCStream: state machine idle -> starting -> running -> stopped, a producer thread per running
// stream when the world renders, and delivery of samples on each output's queue.
#include <sck_model/screen_capture_kit.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "buffers.h"
#include "world_state.h"

namespace zv::sck {

namespace detail {
namespace {

std::chrono::steady_clock::duration frame_interval(const SCStreamConfiguration& configuration) {
    double seconds = CMTimeGetSeconds(configuration.minimumFrameInterval());
    if (!(seconds > 0)) seconds = 1.0 / 60.0;  // unset: as fast as the display refreshes
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

CMTime host_time(std::chrono::steady_clock::time_point at) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return CMTimeMake(ns, 1000000000);
}

// A picture of video-range black, as blank samples may carry.
std::shared_ptr<CVBufferObject> black_picture(std::size_t width, std::size_t height,
                                              std::size_t rowBytes) {
    auto image = make_nv12(width, height, rowBytes, rowBytes);
    std::memset(image->planes[0].storage.get(), 16, rowBytes * image->planes[0].height);
    std::memset(image->planes[1].storage.get(), 128, rowBytes * image->planes[1].height);
    return image;
}

// The matrix the configuration names, if it names one the stream knows; any other name is
// ignored without a word, as the real stream does.
std::optional<YCbCrMatrix> named_matrix(CFStringRef name) {
    if (name == nullptr) return std::nullopt;
    if (name->text == kCGDisplayStreamYCbCrMatrix_ITU_R_709_2->text) return YCbCrMatrix::bt709;
    if (name->text == kCGDisplayStreamYCbCrMatrix_ITU_R_601_4->text) return YCbCrMatrix::bt601;
    if (name->text == kCGDisplayStreamYCbCrMatrix_SMPTE_240M_1995->text) {
        return YCbCrMatrix::smpte240m;
    }
    return std::nullopt;
}

// The configured colour space when the stream can use it (sRGB); otherwise the display's own.
Primaries named_primaries(CFStringRef name) {
    if (name != nullptr && name->text == kCGColorSpaceSRGB->text) return Primaries::srgb;
    return Primaries::displayP3;
}

// The system's own stop (display asleep or gone, another capture taking over) has a code of its
// own from macOS 15, SCStreamErrorSystemStoppedStream. Apple documents none for it before, and
// none of the older codes is documented to mean it; so before 15 the world leaves it out: the
// stream goes quiet (no samples, no stop), the one thing a host can count on seeing.
bool system_stop_documented() {
    return NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({15, 0, 0});
}

NSErrorRef system_stop_error() {
    return NSError::errorWithDomain(
        SCStreamErrorDomain, SCStreamErrorSystemStoppedStream,
        {{NSLocalizedDescriptionKey, "Stream was stopped by the system"}});
}

// What the producer sends next.
enum class Next { started, picture, blank, suspended, idle };

void produce(std::shared_ptr<SCStream::Core> core) {
    using Clock = std::chrono::steady_clock;
    const auto interval = frame_interval(core->configuration);
    // A moving picture changes with each refresh; the interval may allow more, never less.
    const auto refresh =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60.0));
    const auto movingSpacing = std::max(interval, refresh);
    const std::size_t width = core->configuration.width();
    const std::size_t height = core->configuration.height();
    const std::size_t rowBytes = (width + 63) / 64 * 64;
    const auto depth = static_cast<int>(core->configuration.queueDepth());
    const YCbCrMatrix matrix =
        named_matrix(core->configuration.colorMatrix()).value_or(YCbCrMatrix::bt709);
    const Primaries primaries = named_primaries(core->configuration.colorSpaceName());
    const std::weak_ptr<SCStream::Core> weakCore = core;
    auto inFlight = std::make_shared<std::atomic<int>>(0);
    std::uint64_t pictureFrame = 0;  // advances with every change of the picture
    std::uint64_t seenChanges = 0;
    bool startedSent = false;
    bool pictureShown = false;  // the current picture went out (since the last blank or pause)
    Clock::time_point lastPicture{};
    Clock::time_point lastSample = Clock::now();

    std::unique_lock lock(core->mutex);
    for (;;) {
        if (core->producerStop) break;
        sck_world::Fault fault;
        bool changing;
        bool startedPicture;
        std::uint64_t changes;
        {
            // The world's mutex is innermost: reading it under the core's lock means a change
            // made after this read cannot notify before the wait below.
            std::lock_guard worldLock(world().mutex);
            fault = world().fault;
            changing = world().pictureChanging;
            changes = world().pictureChanges;
            startedPicture = world().startedSample == sck_world::StartedSample::withPicture;
        }
        if (!startedSent) seenChanges = changes;
        const auto now = Clock::now();
        if (fault == sck_world::Fault::systemStop && system_stop_documented()) {
            lock.unlock();
            // Stopped from another thread: ending the stream joins this one.
            Task::launch([core] { (void)stop_on_its_own(core, system_stop_error(), false); });
            return;
        }
        if (fault == sck_world::Fault::frozen || fault == sck_world::Fault::systemStop) {
            core->wake.wait_until(lock, now + interval);
            continue;
        }

        Next next;
        Clock::time_point due;
        const bool changed = changing || changes != seenChanges;
        // The started sample is the first with a picture: a stream that starts blank or
        // suspended sends those first.
        if (fault == sck_world::Fault::blank) {
            next = Next::blank;
            due = lastSample + interval;
        } else if (fault == sck_world::Fault::suspended) {
            next = Next::suspended;
            due = lastSample + interval;
        } else if (!startedSent) {
            next = Next::started;
            due = now;
        } else if (changed || !pictureShown) {
            // The minimum frame interval limits the rate: a change after a quiet interval goes
            // out at once.
            next = Next::picture;
            due = changing ? lastPicture + movingSpacing : lastPicture + interval;
        } else {
            next = Next::idle;
            due = lastSample + interval;
        }
        if (now < due) {
            core->wake.wait_until(lock, due);
            continue;
        }
        const bool full = inFlight->load() >= depth;
        if (full && (next == Next::started || next == Next::picture)) {
            // Like the real stream, a new picture waits for the outputs to give a buffer back.
            core->wake.wait_until(lock, now + interval);
            continue;
        }
        lastSample = now;
        if (full) continue;  // a status sample is dropped, not queued
        lock.unlock();

        std::shared_ptr<CVBufferObject> image;
        SCFrameStatus status = SCFrameStatusIdle;
        switch (next) {
            case Next::started:
                if (!startedPicture) {
                    // Only "the first one sent after the stream starts": the picture follows
                    // as a complete sample.
                    status = SCFrameStatusStarted;
                    startedSent = true;
                    break;
                }
                [[fallthrough]];
            case Next::picture:
                status = next == Next::started ? SCFrameStatusStarted : SCFrameStatusComplete;
                if (next == Next::picture && pictureShown && changed) ++pictureFrame;
                seenChanges = changes;
                image = make_nv12(width, height, rowBytes, rowBytes);
                render_test_picture(*image, pictureFrame, matrix, primaries);
                startedSent = true;
                pictureShown = true;
                lastPicture = now;
                break;
            case Next::blank:
                status = SCFrameStatusBlank;
                image = black_picture(width, height, rowBytes);
                tag_colour(*image, matrix, primaries);
                pictureShown = false;
                break;
            case Next::suspended:
                status = SCFrameStatusSuspended;
                pictureShown = false;
                break;
            case Next::idle:
                status = SCFrameStatusIdle;
                break;
        }
        // Stamped with the moment the display was sampled, the same reading the schedule keeps:
        // a render slowed by a busy machine must not bring the next stamp closer.
        auto made = make_screen_sample(std::move(image), host_time(now), status);
        auto sample = std::shared_ptr<CMSampleBufferObject>(
            made.get(), [made, inFlight, weakCore](CMSampleBufferObject*) mutable {
                inFlight->fetch_sub(1);
                made.reset();
                // A picture may be waiting for this buffer.
                if (auto owner = weakCore.lock()) {
                    std::lock_guard ownerLock(owner->mutex);
                    owner->wake.notify_all();
                }
            });
        inFlight->fetch_add(1);
        {
            std::lock_guard coreLock(core->mutex);
            core->sent[status] += 1;
        }
        dispatch_sample(core, std::move(sample), SCStreamOutputTypeScreen, true);
        lock.lock();
    }
}

}  // namespace

bool begin_running(const std::shared_ptr<SCStream::Core>& core) {
    bool render;
    {
        std::lock_guard lock(world().mutex);
        render = world().rendering;
    }
    std::lock_guard lock(core->mutex);
    if (core->state != SCStream::Core::State::starting) return false;
    core->state = SCStream::Core::State::running;
    pool_stream_began();
    if (render) {
        core->producerStop = false;
        core->producer = std::thread(produce, core);
    }
    return true;
}

bool end_running(const std::shared_ptr<SCStream::Core>& core) {
    std::thread producer;
    {
        std::lock_guard lock(core->mutex);
        if (core->state != SCStream::Core::State::running) return false;
        core->state = SCStream::Core::State::stopped;
        core->producerStop = true;
        core->wake.notify_all();
        producer = std::move(core->producer);
    }
    if (producer.joinable()) producer.join();
    pool_stream_ended();
    return true;
}

void dispatch_sample(const std::shared_ptr<SCStream::Core>& core,
                     std::shared_ptr<CMSampleBufferObject> sample, SCStreamOutputType type,
                     bool matchingOnly) {
    std::vector<SCStream::Core::Output> outputs;
    std::weak_ptr<SCStream> owner;
    {
        std::lock_guard lock(core->mutex);
        outputs = core->outputs;
        owner = core->owner;
    }
    for (const SCStream::Core::Output& out : outputs) {
        if (matchingOnly && out.type != type) continue;
        out.queue->async([output = out.output, owner, sample, type] {
            auto target = output.lock();
            auto stream = owner.lock();
            if (target && stream) target->streamDidOutputSampleBuffer(*stream, sample.get(), type);
        });
    }
}

}  // namespace detail

std::shared_ptr<SCStream> SCStream::initWithFilter(std::shared_ptr<SCContentFilter> filter,
                                                   const SCStreamConfiguration& configuration,
                                                   std::shared_ptr<SCStreamDelegate> delegate) {
    auto core = std::make_shared<Core>();
    core->filter = std::move(filter);
    core->configuration = configuration;
    core->delegate = delegate;
    detail::World& w = detail::world();
    auto stream = std::make_shared<SCStream>(core);
    {
        std::lock_guard lock(core->mutex);
        core->owner = stream;
    }
    std::lock_guard lock(w.mutex);
    core->id = w.nextStreamID++;
    w.cores.push_back(core);
    w.lastStream = stream;
    return stream;
}

SCStream::~SCStream() {
    detail::end_running(core_);
}

BOOL SCStream::addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                               std::shared_ptr<DispatchQueue> sampleHandlerQueue,
                               NSErrorRef* error) {
    NSErrorRef failure;
    {
        std::lock_guard lock(detail::world().mutex);
        failure = detail::world().addOutputError;
    }
    if (!failure && (!output || !sampleHandlerQueue)) {
        failure = NSError::errorWithDomain(SCStreamErrorDomain, SCStreamErrorInvalidParameter);
    }
    if (failure) {
        if (error) *error = failure;
        return NO;
    }
    std::lock_guard lock(core_->mutex);
    core_->outputs.push_back({output, type, std::move(sampleHandlerQueue)});
    return YES;
}

void SCStream::startCaptureWithCompletionHandler(CompletionHandler completionHandler) {
    detail::World& w = detail::world();
    w.note("start " + std::to_string(core_->id));
    {
        std::lock_guard lock(core_->mutex);
        if (core_->state != Core::State::idle) {
            Task::launch([handler = std::move(completionHandler)] {
                handler(NSError::errorWithDomain(SCStreamErrorDomain,
                                                 SCStreamErrorAttemptToStartStreamState));
            });
            return;
        }
        core_->state = Core::State::starting;
    }
    NSErrorRef failure;
    sck_world::StartMode mode;
    {
        std::lock_guard lock(w.mutex);
        failure = w.startError;
        // A queue deeper than 8 or shallower than the minimum of 3 is refused.
        const NSInteger depth = core_->configuration.queueDepth();
        if (!failure && (depth < 3 || depth > 8)) {
            failure = NSError::errorWithDomain(SCStreamErrorDomain, SCStreamErrorInvalidParameter);
        }
        mode = w.startMode;
        if (!failure && mode == sck_world::StartMode::hold) {
            w.heldStarts.emplace_back(core_, std::move(completionHandler));
            return;
        }
    }
    if (failure) {
        std::lock_guard lock(core_->mutex);
        core_->state = Core::State::idle;
    } else {
        detail::begin_running(core_);
    }
    Task::launch([handler = std::move(completionHandler), failure] { handler(failure); });
}

void SCStream::stopCaptureWithCompletionHandler(CompletionHandler completionHandler) {
    detail::World& w = detail::world();
    w.note("stop " + std::to_string(core_->id));
    bool stopped = detail::end_running(core_);
    NSErrorRef failure;
    {
        std::lock_guard lock(w.mutex);
        failure = w.stopError;
    }
    if (!failure && !stopped) {
        failure =
            NSError::errorWithDomain(SCStreamErrorDomain, SCStreamErrorAttemptToStopStreamState);
    }
    {
        std::lock_guard lock(w.mutex);
        if (!failure && w.stopMode == sck_world::StopMode::hold) {
            w.heldStops.push_back(std::move(completionHandler));
            return;
        }
    }
    Task::launch([handler = std::move(completionHandler), failure] { handler(failure); });
}

const std::shared_ptr<SCContentFilter>& SCStream::filter() const {
    return core_->filter;
}
const SCStreamConfiguration& SCStream::configuration() const {
    return core_->configuration;
}

}  // namespace zv::sck
