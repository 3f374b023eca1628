// The capture-source seam: what a platform's screen capture must offer the library. The
// session logic (display choice, exclusion, frame size, configuration, status lines, stop
// record, frame packing) lives in the library and talks only to these types; each platform
// is one implementation (the ScreenCaptureKit one in screencapturekit/, the X11 one in x11/, the
// wlroots one in wlroots/).
//
// Conventions for every member below:
// - Completion handlers run exactly once, on a thread of the source's choosing, and never on
//   the caller's thread before the call that takes them has returned. The library waits for
//   them with deadlines, so a handler may also come late or never; it must then be harmless.
// - Samples and the stop notice go to the stream's client, which the stream holds weakly: a
//   client that is gone receives nothing. The library's session is the client.
// - No member throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// An error as the platform reports it. Immutable once made; shared between threads.
struct CaptureError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    // Key and the value's textual description, in the platform's own iteration order.
    std::vector<std::pair<std::string, std::string>> userInfo;
    // The platform's whole textual description of the error (the "start failed: " line).
    std::string description;
};
using CaptureErrorRef = std::shared_ptr<const CaptureError>;

// An error with Foundation's texts: the localized description is the user-info entry
// "NSLocalizedDescription" (or a generic text naming domain and code), and the description
// reads: Error Domain=<domain> Code=<code> "<localized>" UserInfo={k=v, ...}
CaptureErrorRef make_capture_error(std::string domain, std::int64_t code,
                                   std::vector<std::pair<std::string, std::string>> user_info = {});

// The library's own errors, in the domain "zv.capture" (a source's own are in a domain of its
// own, "zv.capture.<source>").
inline constexpr const char* CAPTURE_ERROR_DOMAIN = "zv.capture";
enum class CaptureErrorCode : std::int64_t {
    DisplayNotFound = 1,
    StoppedDuringStart = 2,
    TimedOut = 3,
    StreamSetupFailed = 4,
    UnknownPlatform = 5,
};
// make_capture_error in the library's domain, `text` as the localized description.
CaptureErrorRef make_capture_error(CaptureErrorCode code, const std::string& text);

// What can be captured, as one content query saw it. Lists keep the platform's order.
struct CaptureDisplay {
    std::uint32_t displayID = 0;
    std::int64_t width = 0;  // pixels
    std::int64_t height = 0;
};
struct CaptureApplication {
    std::string applicationName;
    std::int32_t processID = 0;
};
struct CaptureWindow {
    std::uint32_t window_id = 0;
    std::optional<std::int32_t> owner_process_id;  // none: no application owns the window
};
struct CaptureContent {
    std::vector<CaptureDisplay> displays;
    std::vector<CaptureApplication> applications;
    std::vector<CaptureWindow> windows;
    // The source's own objects behind the lists, kept for make_stream. Opaque to the library.
    std::shared_ptr<const void> native;
};

// What to capture: one display of a content, minus applications or windows, all named by their
// index in the content's lists.
struct CaptureFilter {
    enum class Kind { DisplayExcludingApplications, DisplayExcludingWindows };
    Kind kind = Kind::DisplayExcludingWindows;
    std::size_t display = 0;
    std::vector<std::size_t> excluded_applications;  // displayExcludingApplications
    std::vector<std::size_t> excepted_windows;       // displayExcludingApplications
    std::vector<std::size_t> excluded_windows;       // displayExcludingWindows
    // The process whose applications or windows these are (also when none was found), for a
    // source that finds the process's windows itself, those that appear later included.
    std::optional<std::int32_t> excluded_process;
};

// How to capture. A source applies what the running system offers: settings a system version
// lacks are left out, not failed.
struct CaptureConfiguration {
    std::int64_t width = 0;  // frame size the stream scales to
    std::int64_t height = 0;
    // The host's bound the size came from (<= 0: none), for a source whose display can change
    // size while it runs: it sizes its frames anew within it.
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
    std::int32_t minimum_frame_interval_timescale = 1;  // one frame per 1/timescale seconds at most
    std::int64_t queue_depth = 0;
    bool shows_cursor = true;
    bool captures_audio = false;
    std::uint32_t pixel_format = 0;  // a FourCC; the library asks for '420v'
    bool scales_to_fit = true;
};

// Frame status of a sample, with the platform's numbering.
enum class CaptureFrameStatus : std::int64_t {
    Complete = 0,   // a new picture
    Idle = 1,       // nothing changed since the last one; no new picture
    Blank = 2,      // the picture is blank (may carry a black image)
    Suspended = 3,  // capture is suspended
    Started = 4,    // first sample of a stream; carries the picture as it stands
    Stopped = 5,    // last sample of a stream
};

// A sample's picture, as open_image describes it.
struct FrameImage {
    std::size_t width = 0;  // pixels
    std::size_t height = 0;
    // Planes of the source's own buffer (Y', then interleaved CbCr, video range), readable
    // until close_image. The library packs them into its frame buffer. Either may be null: the
    // image is then unusable and skipped.
    const std::uint8_t* luma = nullptr;
    std::size_t luma_bytes_per_row = 0;
    const std::uint8_t* chroma = nullptr;
    std::size_t chroma_bytes_per_row = 0;
    // Instead of planes: the source writes the frame itself, straight into the library's frame
    // buffer (write_frame), so a converting source copies nothing twice.
    bool writes_itself = false;
};

// Where a self-writing image goes: the library's frame buffer, packed NV12 of `width` x
// `height` (both even): `height` rows of `width` luma bytes at `luma`, then `height` / 2 rows
// of `width` bytes of Cb,Cr pairs at `chroma`.
struct FrameDestination {
    std::uint8_t* luma = nullptr;
    std::uint8_t* chroma = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
};

// One screen sample, lent to the client for the duration of CaptureStreamClient::stream_sample
// (on the stream's delivery thread). Owned by the source.
class CaptureSample {
public:
    virtual CaptureFrameStatus status() const = 0;
    // Presentation time in seconds.
    virtual double timestamp() const = 0;
    // Makes the picture readable: true with `image` filled, and close_image() must follow;
    // false when the sample carries no usable picture (close_image() must not follow).
    virtual bool open_image(FrameImage& image) = 0;
    virtual void close_image() = 0;
    // Only for an open image with `writesItself`: writes the top-left destination.width x
    // destination.height of the picture into `destination`. False: nothing usable was written.
    virtual bool write_frame(const FrameDestination& destination) = 0;

protected:
    ~CaptureSample() = default;
};

// The receiving side of a stream: the library's session.
class CaptureStreamClient {
public:
    virtual ~CaptureStreamClient() = default;
    // Every screen sample, complete or not. Calls never overlap (one serial delivery queue or
    // thread per stream); the sample is valid only during the call.
    virtual void stream_sample(CaptureSample& sample) = 0;
    // The stream stopped on its own (not through stop()). Any thread; at most once per stream.
    virtual void stream_stopped(const CaptureError& error) = 0;
};

// One capture stream. Owned by the library's session (shared, so a completion can keep it);
// destroying a stream that still runs stops it without a completion.
class CaptureStream {
public:
    using Completion = std::function<void(CaptureErrorRef error)>;  // null error: success
    virtual ~CaptureStream() = default;
    // Starts delivering samples to the client. A second start fails.
    virtual void start(Completion done) = 0;
    // Stops delivery; after `done`, no new sample is handed to the client (one already being
    // handed over may still be finishing on the delivery thread).
    virtual void stop(Completion done) = 0;
    // After a successful start: what the started line must add (" exclusion=unmatched" when
    // the excluded process cannot be found by this source), else "".
    virtual std::string started_note() const { return {}; }
};

// A platform's screen capture. Shared; every member may be called from any thread.
class CaptureSource {
public:
    using ContentCompletion =
        std::function<void(std::shared_ptr<const CaptureContent> content, CaptureErrorRef error)>;
    virtual ~CaptureSource() = default;
    // The displays, running applications and on-screen windows (desktop ones included). The
    // handler gets content or an error.
    virtual void query_content(ContentCompletion done) = 0;
    // A stream of `content`'s display under `filter` and `configuration`, with `client`
    // registered for its screen samples and its stop notice. Returns null with `error` set
    // when the stream or its output cannot be set up.
    virtual std::shared_ptr<CaptureStream> make_stream(const CaptureContent& content,
                                                       const CaptureFilter& filter,
                                                       const CaptureConfiguration& configuration,
                                                       std::weak_ptr<CaptureStreamClient> client,
                                                       CaptureErrorRef& error) = 0;
};

// The one place the library picks its source, from ZV_PLATFORM: unset or "simulated" is the
// ScreenCaptureKit model. Null with `error` set when the platform cannot be used.
std::shared_ptr<CaptureSource> choose_capture_source(CaptureErrorRef& error);

// The implementations (each defined in its platform's folder).
std::shared_ptr<CaptureSource> make_screencapturekit_source();
std::shared_ptr<CaptureSource> make_x11_source();
std::shared_ptr<CaptureSource> make_wlroots_source();
std::shared_ptr<CaptureSource> make_gnome_source();

}  // namespace zv
