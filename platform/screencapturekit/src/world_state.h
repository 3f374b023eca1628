// The simulated world behind the platform objects (platform-private).
// Lock order: a stream's Core::mutex may be taken while World::mutex is NOT held; the world's
// mutex is innermost and never held while calling out.
#pragma once

#include <sck_model/foundation.h>
#include <sck_model/screen_capture_kit.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../world/sck_world.h"
#include "buffers.h"

namespace zv::sck {

struct SCStream::Core {
    enum class State { idle, starting, running, stopped };
    struct Output {
        std::weak_ptr<SCStreamOutput> output;
        SCStreamOutputType type;
        std::shared_ptr<DispatchQueue> queue;
    };

    int id = 0;
    std::shared_ptr<SCContentFilter> filter;
    SCStreamConfiguration configuration;
    std::weak_ptr<SCStreamDelegate> delegate;
    std::weak_ptr<SCStream> owner;

    std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    State state = State::idle;
    std::vector<Output> outputs;
    std::thread producer;
    bool producerStop = false;
    std::size_t sent[6] = {};  // samples the producer sent, by SCFrameStatus
};

struct CGDisplayModeObject {
    sck_world::DisplayModeSize size;
};

namespace detail {

class World {
public:
    std::mutex mutex;  // guards every member below

    std::optional<SCShareableContent> content;
    std::vector<sck_world::QueryArguments> queries;
    NSOperatingSystemVersion osVersion{14, 5, 0};
    NSErrorRef queryError, addOutputError, startError, stopError;
    sck_world::StartMode startMode = sck_world::StartMode::complete;
    std::vector<std::pair<std::weak_ptr<SCStream::Core>, SCStream::CompletionHandler>> heldStarts;
    bool rendering = true;
    bool pictureChanging = true;
    std::uint64_t pictureChanges = 0;  // lone changes made by change_picture()
    sck_world::StartedSample startedSample = sck_world::StartedSample::withPicture;
    std::map<CGDirectDisplayID, sck_world::DisplayModeSize> modes;
    std::size_t modesOutstanding = 0;  // copied and not yet released
    sck_world::Fault fault = sck_world::Fault::none;
    sck_world::StopMode stopMode = sck_world::StopMode::complete;
    std::vector<SCStream::CompletionHandler> heldStops;
    std::vector<std::weak_ptr<SCStream::Core>> cores;
    std::weak_ptr<SCStream> lastStream;
    std::vector<std::string> events;
    int nextStreamID = 1;

    // Lone picture changes wake every running producer (see change_picture()).
    std::vector<std::weak_ptr<SCStream::Core>> running_cores() {
        std::lock_guard lock(mutex);
        return cores;
    }
    NSOperatingSystemVersion os_version() {
        std::lock_guard lock(mutex);
        return osVersion;
    }
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
};

World& world();

// The default world's display modes: display 1, 1440 x 900 points on 2880 x 1800 pixels.
std::map<CGDirectDisplayID, sck_world::DisplayModeSize> default_modes();
// Each display's points as its pixels (scale 1).
std::map<CGDirectDisplayID, sck_world::DisplayModeSize> unscaled_modes(
    const std::vector<std::shared_ptr<SCDisplay>>& displays);

// Running-state transitions of a stream; both return whether they changed anything.
// begin_running starts the producer when the world renders.
bool begin_running(const std::shared_ptr<SCStream::Core>& core);
bool end_running(const std::shared_ptr<SCStream::Core>& core);

// The task pool keeps idle workers for the next job only while a stream runs: a stream at its
// frame rate would otherwise start a thread per sample. Once the last stream has stopped,
// workers end as soon as they find no work.
void pool_stream_began();
void pool_stream_ended();
inline constexpr std::chrono::milliseconds POOL_KEEP_IDLE{500};
void pool_set_keep_idle(std::chrono::milliseconds keep);

// The stream stops on its own: ends running and tells the delegate `error` on a pool thread,
// waiting for it when `wait` is set. False when the stream was not running.
bool stop_on_its_own(const std::shared_ptr<SCStream::Core>& core, NSErrorRef error, bool wait);

// Queues `sample` to the stream's outputs (of `type` only, when matchingOnly).
void dispatch_sample(const std::shared_ptr<SCStream::Core>& core,
                     std::shared_ptr<CMSampleBufferObject> sample, SCStreamOutputType type,
                     bool matchingOnly);

// The matrix a stream converts its RGB pictures with: the configured one, or BT.709 when the
// configuration names none (the real default is undocumented).
enum class YCbCrMatrix { bt709, bt601, smpte240m };

// The primaries a stream's pictures are in: sRGB's when the configuration names that colour
// space, otherwise the display's own profile, which on the world's display (a Retina panel) is
// Display P3.
enum class Primaries { srgb, displayP3 };

// Fills an NV12 buffer with the moving test picture for frame `frame` (video range; padding 0)
// and tags it with its primaries and matrix. Its top-left 16 x 16 block is pure sRGB red, in
// `primaries` (in Display P3 that red is no longer pure), converted with `matrix`.
void render_test_picture(CVBufferObject& buffer, std::uint64_t frame, YCbCrMatrix matrix,
                         Primaries primaries);
// The colour tags of a picture in `primaries` made with `matrix`.
void tag_colour(CVBufferObject& buffer, YCbCrMatrix matrix, Primaries primaries);

}  // namespace detail

}  // namespace zv::sck
