// Construction and start of a capture session.
#include "capture_session.h"

#include <new>
#include <vector>

#include "capture_log.h"
#include "completion.h"
#include "frame_geometry.h"

namespace zv {
namespace {

constexpr const char* kCaptureErrorDomain = "zv.capture";

struct ContentResult {
    DispatchSemaphore done{0};
    std::shared_ptr<SCShareableContent> content;
    NSErrorRef error;
};

}  // namespace

std::shared_ptr<ZVCaptureSession> ZVCaptureSession::make(zv_frame_callback callback, void* ctx) {
    return std::make_shared<ZVCaptureSession>(Token{}, callback, ctx);
}

ZVCaptureSession::ZVCaptureSession(Token, zv_frame_callback callback, void* ctx)
    : callback(callback),
      ctx(ctx),
      queue(DispatchQueue::make("zv.screen.capture.frames", DispatchQoS::userInteractive, {},
                                DispatchAutoreleaseFrequency::inherit, nullptr)) {}

ZVCaptureSession::~ZVCaptureSession() {
    // Every abandoning path runs stop(), which frees the buffer; this only guards a session
    // dropped without one. Nothing else refers to the session by now.
    if (frameBuffer != nullptr) ::operator delete (frameBuffer, std::align_val_t{64});
}

NSErrorRef ZVCaptureSession::start(std::uint32_t displayID, std::int32_t excludePID,
                                   std::int32_t maxWidth, std::int32_t maxHeight,
                                   std::int32_t fps) {
    // 1. Content.
    auto query = std::make_shared<ContentResult>();
    SCShareableContent::getShareableContentExcludingDesktopWindows(
        NO, YES, [query](std::shared_ptr<SCShareableContent> content, NSErrorRef error) {
            query->content = std::move(content);
            query->error = std::move(error);
            query->done.signal();
        });
    query->done.wait();
    if (query->error) return query->error;
    const SCShareableContent& content = *query->content;

    // 2. Display: the one asked for, else the first.
    std::shared_ptr<SCDisplay> display;
    for (const auto& candidate : content.displays()) {
        if (candidate->displayID() == displayID) {
            display = candidate;
            break;
        }
    }
    if (!display && !content.displays().empty()) display = content.displays().front();
    if (!display) {
        return NSError::errorWithDomain(kCaptureErrorDomain, 1,
                                        {{NSLocalizedDescriptionKey, "display not found"}});
    }

    // 3. The excluded process's applications.
    std::vector<std::shared_ptr<SCRunningApplication>> excludedApps;
    for (const auto& app : content.applications()) {
        if (app->processID() == excludePID) excludedApps.push_back(app);
    }

    // 4. Content filter: by application, else by its windows, else nothing excluded.
    std::shared_ptr<SCContentFilter> filter;
    if (!excludedApps.empty()) {
        filter = SCContentFilter::initWithDisplayExcludingApplications(display, excludedApps, {});
    } else {
        std::vector<std::shared_ptr<SCWindow>> excludedWindows;
        for (const auto& window : content.windows()) {
            const auto& owner = window->owningApplication();
            pid_t ownerPID = owner ? owner->processID() : 0;
            if (ownerPID == excludePID) excludedWindows.push_back(window);
        }
        if (!excludedWindows.empty()) {
            capture_log("app pid " + std::to_string(excludePID) + " not in apps, excluding " +
                        std::to_string(excludedWindows.size()) + " window(s) by pid");
        } else {
            capture_log("warning: app pid " + std::to_string(excludePID) +
                        " not found; overlays may be captured");
        }
        filter = SCContentFilter::initWithDisplayExcludingWindows(display, excludedWindows);
    }

    // 5. Frame size.
    const FrameSize size =
        capture_frame_size(display->width(), display->height(), maxWidth, maxHeight);

    // 6. Configuration.
    SCStreamConfiguration configuration;
    configuration.setWidth(static_cast<std::size_t>(size.width));
    configuration.setHeight(static_cast<std::size_t>(size.height));
    configuration.setMinimumFrameInterval(CMTimeMake(1, fps < 2 ? 1 : fps));
    configuration.setQueueDepth(5);
    configuration.setShowsCursor(YES);
    NSProcessInfo& process = NSProcessInfo::processInfo();
    if (process.isOperatingSystemAtLeastVersion({13, 0, 0})) configuration.setCapturesAudio(NO);
    configuration.setPixelFormat(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    if (process.isOperatingSystemAtLeastVersion({14, 0, 0})) configuration.setScalesToFit(YES);

    // 7. Record, before anything can deliver or stop.
    captureDisplayID = display->displayID();
    captureWidth = size.width;
    captureHeight = size.height;
    captureFPS = fps;
    captureExcludePID = excludePID;

    // 8. Stream.
    auto self = shared_from_this();
    auto newStream = SCStream::initWithFilter(filter, configuration, self);
    NSErrorRef outputError;
    if (!newStream->addStreamOutput(self, SCStreamOutputTypeScreen, queue, &outputError)) {
        return outputError;
    }

    // 9. Start.
    stateLock.lock();
    stream = newStream;
    stateLock.unlock();
    NSErrorRef startError = await_completion([&](SCStream::CompletionHandler done) {
        newStream->startCaptureWithCompletionHandler(done);
    });
    if (startError) return startError;

    // A start that outlived its caller's time limit finds the session stopping: its stop may
    // have run before this stream ran, so stop the stream here rather than leave it unowned.
    stateLock.lock();
    const bool abandoned = stopping;
    stateLock.unlock();
    if (abandoned) {
        (void)await_completion([&](SCStream::CompletionHandler done) {
            newStream->stopCaptureWithCompletionHandler(done);
        });
        return NSError::errorWithDomain(
            kCaptureErrorDomain, 2, {{NSLocalizedDescriptionKey, "capture stopped during start"}});
    }

    // 10. Report.
    capture_log("started display=" + std::to_string(display->displayID()) +
                " size=" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                " excludedApps=" + excluded_apps_list(excludedApps));
    return nullptr;
}

}  // namespace zv
