// Construction and start of a capture session.
#include "capture_session.h"

#include <new>
#include <utility>
#include <vector>

#include "capture_log.h"
#include "completion.h"
#include "frame_geometry.h"

namespace zv {
namespace {

constexpr std::uint32_t PIXEL_FORMAT420V = 0x34323076;  // '420v': NV12, video range
constexpr std::chrono::seconds START_GRACE{1};

CaptureErrorRef timed_out(const char* what) {
    return make_capture_error(CaptureErrorCode::TimedOut, std::string(what) + " timed out");
}

using ContentAnswer = std::pair<std::shared_ptr<const CaptureContent>, CaptureErrorRef>;

}  // namespace

std::shared_ptr<ZVCaptureSession> ZVCaptureSession::make(std::shared_ptr<CaptureSource> source,
                                                         zv_frame_callback callback, void* ctx,
                                                         const CaptureLimits& limits) {
    return std::make_shared<ZVCaptureSession>(Token{}, std::move(source), callback, ctx, limits);
}

ZVCaptureSession::ZVCaptureSession(Token, std::shared_ptr<CaptureSource> source,
                                   zv_frame_callback callback, void* ctx,
                                   const CaptureLimits& limits)
    : source_(std::move(source)), callback(callback), ctx(ctx), limits_(limits) {}

ZVCaptureSession::~ZVCaptureSession() {
    // Every abandoning path runs stop(), which frees the buffer; this only guards a session
    // dropped without one. Nothing else refers to the session by now.
    if (frameBuffer != nullptr) ::operator delete (frameBuffer, std::align_val_t{64});
}

CaptureErrorRef ZVCaptureSession::start(std::uint32_t displayID, std::int32_t excludePID,
                                        std::int32_t maxWidth, std::int32_t maxHeight,
                                        std::int32_t fps) {
    // A little past the caller's own limit, so the caller always tells a start that is late
    // (-3) from one that failed; the waits below only keep this task from waiting forever.
    const auto deadline = std::chrono::steady_clock::now() + limits_.start + START_GRACE;

    // 1. Content.
    auto query = make_pending<ContentAnswer>();
    source_->query_content(
        [query](std::shared_ptr<const CaptureContent> content, CaptureErrorRef error) {
            (void)query->complete({std::move(content), std::move(error)});
        });
    std::optional<ContentAnswer> answer = query->wait_until(deadline);
    if (!answer) return timed_out("content query");
    if (answer->second) return answer->second;
    if (!answer->first) return timed_out("content query");
    const CaptureContent& content = *answer->first;

    // 2. Display: the one asked for, else the first.
    std::size_t display_index = content.displays.size();
    for (std::size_t i = 0; i < content.displays.size(); ++i) {
        if (content.displays[i].displayID == displayID) {
            display_index = i;
            break;
        }
    }
    if (display_index == content.displays.size() && !content.displays.empty()) display_index = 0;
    if (display_index == content.displays.size()) {
        return make_capture_error(CaptureErrorCode::DisplayNotFound, "display not found");
    }
    const CaptureDisplay& display = content.displays[display_index];

    // 3. The excluded process's applications.
    CaptureFilter filter;
    filter.display = display_index;
    filter.excluded_process = excludePID;
    std::vector<const CaptureApplication*> excluded_apps;
    for (std::size_t i = 0; i < content.applications.size(); ++i) {
        if (content.applications[i].processID == excludePID) {
            excluded_apps.push_back(&content.applications[i]);
            filter.excluded_applications.push_back(i);
        }
    }

    // 4. Content filter: by application, else by its windows, else nothing excluded.
    if (!excluded_apps.empty()) {
        filter.kind = CaptureFilter::Kind::DisplayExcludingApplications;
    } else {
        filter.kind = CaptureFilter::Kind::DisplayExcludingWindows;
        for (std::size_t i = 0; i < content.windows.size(); ++i) {
            if (content.windows[i].owner_process_id.value_or(0) == excludePID) {
                filter.excluded_windows.push_back(i);
            }
        }
        if (!filter.excluded_windows.empty()) {
            capture_log("app pid " + std::to_string(excludePID) + " not in apps, excluding " +
                        std::to_string(filter.excluded_windows.size()) + " window(s) by pid");
        } else {
            capture_log("warning: app pid " + std::to_string(excludePID) +
                        " not found; overlays may be captured");
        }
    }

    // 5. Frame size.
    const FrameSize size = capture_frame_size(display.width, display.height, maxWidth, maxHeight);

    // 6. Configuration (the source leaves out what the running system lacks).
    CaptureConfiguration configuration;
    configuration.width = size.width;
    configuration.height = size.height;
    configuration.maxWidth = maxWidth;
    configuration.maxHeight = maxHeight;
    configuration.minimum_frame_interval_timescale = fps < 2 ? 1 : fps;
    configuration.queue_depth = 5;
    configuration.shows_cursor = true;
    configuration.captures_audio = false;
    configuration.pixel_format = PIXEL_FORMAT420V;
    configuration.scales_to_fit = true;

    // 7. Record, before anything can deliver or stop.
    captureDisplayID = display.displayID;
    captureWidth = size.width;
    captureHeight = size.height;
    captureFPS = fps;
    captureExcludePID = excludePID;

    // 8. Stream.
    CaptureErrorRef stream_error;
    std::shared_ptr<CaptureStream> new_stream =
        source_->make_stream(content, filter, configuration, weak_from_this(), stream_error);
    if (!new_stream) {
        return stream_error ? stream_error
                            : make_capture_error(CaptureErrorCode::StreamSetupFailed,
                                                 "stream set-up failed");
    }

    // 9. Start. A start that completes after this session gave up waiting, or after the
    // session began stopping, stops its own stream: nobody else would.
    {
        std::lock_guard lock(stateLock);
        stream = new_stream;
    }
    auto started = make_pending<CaptureErrorRef>();
    new_stream->start([started, new_stream](CaptureErrorRef error) {
        if (!started->complete(error) && !error) new_stream->stop([](CaptureErrorRef) {});
    });
    std::optional<CaptureErrorRef> start_error = started->wait_until(deadline);
    if (!start_error) return timed_out("stream start");
    if (*start_error) return *start_error;

    bool abandoned;
    {
        std::lock_guard lock(stateLock);
        abandoned = stopping;
    }
    if (abandoned) {
        auto stopped = make_pending<CaptureErrorRef>();
        new_stream->stop([stopped](CaptureErrorRef error) { (void)stopped->complete(error); });
        (void)stopped->wait_until(std::chrono::steady_clock::now() + limits_.stop);
        return make_capture_error(CaptureErrorCode::StoppedDuringStart,
                                  "capture stopped during start");
    }

    // 10. Report.
    capture_log("started display=" + std::to_string(display.displayID) +
                " size=" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                " excludedApps=" + excluded_apps_list(excluded_apps) + new_stream->started_note());
    return nullptr;
}

}  // namespace zv
