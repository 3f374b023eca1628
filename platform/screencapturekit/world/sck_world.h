// Control side of the simulated screen-capture world, for tests, benchmarks and demos only;
// production code never includes it. Every function is thread-safe. reset() brings back the
// default world: display 1 of 1440 x 900 points on 2880 x 1800 pixels (scale 2), the asking
// process as the one running application, no windows, OS 14.5.0, every operation succeeding,
// started streams rendering a moving test picture, no fault.
//
// A rendering stream sends, as the real stream does: first a sample of status started, which
// carries the current picture unless set_started_sample says otherwise (Apple documents it only
// as the first sample after the start; blank or suspended samples come before it while the
// display is blank or capture is suspended), then a complete sample for each change of the picture,
// and an idle sample without an image for each minimum frame interval in which nothing changed. The
// minimum frame interval limits the rate of changes: a change that comes when the last picture
// is at least one interval old is sent at once, a faster one waits until the interval has
// passed. A moving picture changes with every refresh (60 a second). A sample is dropped, not
// queued, while the outputs still hold queue-depth of them.
#pragma once

#include <sck_model/core_media.h>
#include <sck_model/foundation.h>
#include <sck_model/screen_capture_kit.h>

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::sck_world {

using namespace zv::sck;

void reset();

// Content returned by the next queries; restore_default_content() goes back to the default.
void set_content(std::vector<std::shared_ptr<SCDisplay>> displays,
                 std::vector<std::shared_ptr<SCRunningApplication>> applications,
                 std::vector<std::shared_ptr<SCWindow>> windows);
void restore_default_content();
struct QueryArguments {
    bool excludeDesktopWindows;
    bool onScreenWindowsOnly;
};
std::vector<QueryArguments> queries();

void set_os_version(NSInteger major, NSInteger minor, NSInteger patch);

// Display modes, by display id. set_content() gives each of its displays a mode of scale 1
// (pixels = points); restore_default_content() and reset() bring back the default's scale 2.
struct DisplayModeSize {
    std::size_t width = 0;  // points
    std::size_t height = 0;
    std::size_t pixelWidth = 0;
    std::size_t pixelHeight = 0;
    double refreshRate = 60.0;
};
// No mode: the display is not online (CGDisplayCopyDisplayMode returns null).
void set_display_mode(CGDirectDisplayID display, std::optional<DisplayModeSize> mode);
// Modes copied and not released yet.
std::size_t display_modes_outstanding();

// Since which OS version the framework has an SCStreamErrorDomain code; none for a code it
// never had.
std::optional<NSOperatingSystemVersion> stream_error_code_since(NSInteger code);
// Failures: a null error clears the failure.
void fail_query(NSErrorRef error);
void fail_add_output(NSErrorRef error);
void fail_start(NSErrorRef error);
void fail_stop(NSErrorRef error);  // the stream still stops; the handler gets the error

// How startCaptureWithCompletionHandler: completes.
enum class StartMode { complete, hold };  // hold: neither starts nor completes until released
void set_start_mode(StartMode mode);
// Starts every held stream now and runs its completion. Returns how many were released.
std::size_t release_held_starts();

// When off, started streams render nothing; tests then feed their own samples.
void set_rendering(bool on);
// Whether the picture changes from one frame to the next (a moving picture) or stands still
// (a static screen: idle samples after the first picture).
void set_picture_changing(bool changing);
// One change of a still picture, now (a click that repaints a button, say).
void change_picture();
// Whether the started sample carries the picture (the default) or none, the picture then
// following at once in a complete sample.
enum class StartedSample { withPicture, withoutPicture };
void set_started_sample(StartedSample started);

// Faults of rendering streams, as a Mac shows them.
enum class Fault {
    none,
    blank,      // samples of status blank carrying a black picture
    suspended,  // samples of status suspended without an image
    frozen,     // no samples at all
    // The system stops the stream (a display asleep or gone, another capture taking over):
    // from macOS 15 within an interval, with SCStreamErrorSystemStoppedStream. Apple documents
    // no code for it before 15, so there the world models none: the stream only goes quiet
    // (no samples, no stop), as frozen.
    systemStop,
};
void set_fault(Fault fault);

// How stopCaptureWithCompletionHandler: completes. hold: the stream stops, but the completion
// is kept until released.
enum class StopMode { complete, hold };
void set_stop_mode(StopMode mode);
std::size_t release_held_stops();

// How long an idle worker of the task pool waits for a job while a stream runs (500 ms).
void set_pool_keep_idle(std::chrono::milliseconds keep);

// Streams made so far (oldest first) and what happened to them, e.g. "start 1", "stop 1".
std::shared_ptr<SCStream> last_stream();
std::size_t running_streams();
std::vector<std::string> events();

// Stops a running stream on its own and calls its delegate with `error` on a pool thread;
// waits for the delegate to return. False when the stream was not running, or when `error` is
// of SCStreamErrorDomain with a code the simulated OS version does not have.
bool stop_stream_with_error(const std::shared_ptr<SCStream>& stream, NSErrorRef error);

// Hands `sample` to every output of the stream as `type`, on the output's queue, asynchronously
// as the stream does; whether or not the stream is running.
void feed(const std::shared_ptr<SCStream>& stream, std::shared_ptr<CMSampleBufferObject> sample,
          SCStreamOutputType type);
// Waits until every item already queued on the stream's output queues has run.
void drain(const std::shared_ptr<SCStream>& stream);
// Hands `sample` to every output of the stream on the calling thread, at once (benchmarks and
// allocation counts; the caller makes sure no queued delivery runs at the same time).
void deliver_now(const std::shared_ptr<SCStream>& stream, CMSampleBufferRef sample,
                 SCStreamOutputType type);
// The sample-handler queue of the stream's first output, or null.
std::shared_ptr<DispatchQueue> output_queue(const std::shared_ptr<SCStream>& stream);

// Samples and pixel buffers.
struct PixelBufferSpec {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t lumaBytesPerRow = 0;    // 0: width rounded up to 64
    std::size_t chromaBytesPerRow = 0;  // 0: like the luma plane
    bool nullLuma = false;
    bool nullChroma = false;
    std::size_t planeCount = 2;
    OSType pixelFormat = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
};
// Planes are filled with a position-dependent pattern that never holds 0xAA; padding bytes
// are 0xAA.
std::shared_ptr<CVBufferObject> make_pixel_buffer(const PixelBufferSpec& layout);
// A sample with attachments of `status` (none at all when `status` is empty).
std::shared_ptr<CMSampleBufferObject> make_sample(
    std::shared_ptr<CVBufferObject> image, CMTime pts, bool valid = true,
    std::optional<SCFrameStatus> status = SCFrameStatusComplete);

// What a stream's producer has sent so far, by status (index: SCFrameStatus).
struct SentCounts {
    std::size_t byStatus[6] = {};
};
SentCounts sent(const std::shared_ptr<SCStream>& stream);

struct LockCounts {
    std::size_t locks;
    std::size_t unlocks;
    std::size_t readOnlyLocks;
    std::size_t mismatchedUnlocks;   // unlock without lock, or flags differing from the lock
    std::size_t unlockedPlaneReads;  // base address asked for while not locked
};
LockCounts lock_counts(CVPixelBufferRef pixelBuffer);

// Direct plane access for checking what was delivered (no lock needed, no counting).
const std::uint8_t* plane_bytes(CVPixelBufferRef pixelBuffer, std::size_t plane);

}  // namespace zv::sck_world
