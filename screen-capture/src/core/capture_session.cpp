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

constexpr std::uint32_t kPixelFormat420v = 0x34323076;  // '420v': NV12, video range
constexpr std::chrono::seconds kStartGrace{1};

CaptureErrorRef timed_out(const char* what) {
    return make_capture_error(CaptureErrorCode::timed_out, std::string(what) + " timed out");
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
    : source(std::move(source)), callback(callback), ctx(ctx), limits(limits) {}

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
    const auto deadline = std::chrono::steady_clock::now() + limits.start + kStartGrace;

    // 1. Content.
    auto query = make_pending<ContentAnswer>();
    source->query_content(
        [query](std::shared_ptr<const CaptureContent> content, CaptureErrorRef error) {
            (void)query->complete({std::move(content), std::move(error)});
        });
    std::optional<ContentAnswer> answer = query->wait_until(deadline);
    if (!answer) return timed_out("content query");
    if (answer->second) return answer->second;
    if (!answer->first) return timed_out("content query");
    const CaptureContent& content = *answer->first;

    // 2. Display: the one asked for, else the first.
    std::size_t displayIndex = content.displays.size();
    for (std::size_t i = 0; i < content.displays.size(); ++i) {
        if (content.displays[i].displayID == displayID) {
            displayIndex = i;
            break;
        }
    }
    if (displayIndex == content.displays.size() && !content.displays.empty()) displayIndex = 0;
    if (displayIndex == content.displays.size()) {
        return make_capture_error(CaptureErrorCode::display_not_found, "display not found");
    }
    const CaptureDisplay& display = content.displays[displayIndex];

    // 3. The excluded process's applications.
    CaptureFilter filter;
    filter.display = displayIndex;
    filter.excludedProcess = excludePID;
    std::vector<const CaptureApplication*> excludedApps;
    for (std::size_t i = 0; i < content.applications.size(); ++i) {
        if (content.applications[i].processID == excludePID) {
            excludedApps.push_back(&content.applications[i]);
            filter.excludedApplications.push_back(i);
        }
    }

    // 4. Content filter: by application, else by its windows, else nothing excluded.
    if (!excludedApps.empty()) {
        filter.kind = CaptureFilter::Kind::displayExcludingApplications;
    } else {
        filter.kind = CaptureFilter::Kind::displayExcludingWindows;
        for (std::size_t i = 0; i < content.windows.size(); ++i) {
            if (content.windows[i].ownerProcessID.value_or(0) == excludePID) {
                filter.excludedWindows.push_back(i);
            }
        }
        if (!filter.excludedWindows.empty()) {
            capture_log("app pid " + std::to_string(excludePID) + " not in apps, excluding " +
                        std::to_string(filter.excludedWindows.size()) + " window(s) by pid");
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
    configuration.minimumFrameIntervalTimescale = fps < 2 ? 1 : fps;
    configuration.queueDepth = 5;
    configuration.showsCursor = true;
    configuration.capturesAudio = false;
    configuration.pixelFormat = kPixelFormat420v;
    configuration.scalesToFit = true;

    // 7. Record, before anything can deliver or stop.
    captureDisplayID = display.displayID;
    captureWidth = size.width;
    captureHeight = size.height;
    captureFPS = fps;
    captureExcludePID = excludePID;

    // 8. Stream.
    CaptureErrorRef streamError;
    std::shared_ptr<CaptureStream> newStream =
        source->make_stream(content, filter, configuration, weak_from_this(), streamError);
    if (!newStream) {
        return streamError ? streamError
                           : make_capture_error(CaptureErrorCode::stream_setup_failed,
                                                "stream set-up failed");
    }

    // 9. Start. A start that completes after this session gave up waiting, or after the
    // session began stopping, stops its own stream: nobody else would.
    {
        std::lock_guard lock(stateLock);
        stream = newStream;
    }
    auto started = make_pending<CaptureErrorRef>();
    newStream->start([started, newStream](CaptureErrorRef error) {
        if (!started->complete(error) && !error) newStream->stop([](CaptureErrorRef) {});
    });
    std::optional<CaptureErrorRef> startError = started->wait_until(deadline);
    if (!startError) return timed_out("stream start");
    if (*startError) return *startError;

    bool abandoned;
    {
        std::lock_guard lock(stateLock);
        abandoned = stopping;
    }
    if (abandoned) {
        auto stopped = make_pending<CaptureErrorRef>();
        newStream->stop([stopped](CaptureErrorRef error) { (void)stopped->complete(error); });
        (void)stopped->wait_until(std::chrono::steady_clock::now() + limits.stop);
        return make_capture_error(CaptureErrorCode::stopped_during_start,
                                  "capture stopped during start");
    }

    // 10. Report.
    capture_log("started display=" + std::to_string(display.displayID) +
                " size=" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                " excludedApps=" + excluded_apps_list(excludedApps) + newStream->started_note());
    return nullptr;
}

}  // namespace zv
