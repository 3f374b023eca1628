// The capture source over ScreenCaptureKit, CoreMedia and CoreVideo: content query, filter,
// configuration, stream, and each sample handed to the library's session.
#include <sck_model/core_foundation.h>
#include <sck_model/core_graphics.h>
#include <sck_model/core_media.h>
#include <sck_model/core_video.h>
#include <sck_model/dispatch.h>
#include <sck_model/foundation.h>
#include <sck_model/screen_capture_kit.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture_source.h"

namespace zv {
namespace {

using namespace sck;

CaptureErrorRef capture_error(const NSErrorRef& error) {
    if (!error) return nullptr;
    auto out = std::make_shared<CaptureError>();
    out->domain = error->domain();
    out->code = error->code();
    out->localizedDescription = error->localizedDescription();
    out->userInfo = error->userInfo();
    out->description = error->description();
    return out;
}

// The status in the sample's attachments; none when it has no readable one (such a sample
// is not a frame to show).
std::optional<CaptureFrameStatus> frame_status(CMSampleBufferRef sample_buffer) {
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample_buffer, false);
    if (attachments == nullptr || CFArrayGetCount(attachments) < 1) return std::nullopt;
    const auto* info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    const auto* number =
        static_cast<CFNumberRef>(CFDictionaryGetValue(info, SCStreamFrameInfoStatus));
    NSInteger raw = 0;
    if (number == nullptr || !CFNumberGetValue(number, kCFNumberNSIntegerType, &raw)) {
        return std::nullopt;
    }
    if (raw < SCFrameStatusComplete || raw > SCFrameStatusStopped) return std::nullopt;
    return static_cast<CaptureFrameStatus>(raw);
}

// Owns a copied display mode, so no return path misses its release.
struct DisplayModeRelease {
    void operator()(CGDisplayModeRef mode) const { CGDisplayModeRelease(mode); }
};
using ScopedDisplayMode = std::unique_ptr<CGDisplayModeObject, DisplayModeRelease>;

// The display's size in pixels: SCDisplay gives points, which on a Retina panel are half the
// pixels each way, and the stream is configured in pixels. A display whose mode cannot be read
// (gone offline since the query) keeps its points.
CaptureDisplay display_in_pixels(const SCDisplay& display) {
    CaptureDisplay out{display.displayID(), display.width(), display.height()};
    const ScopedDisplayMode mode(CGDisplayCopyDisplayMode(display.displayID()));
    if (mode) {
        const std::size_t width = CGDisplayModeGetPixelWidth(mode.get());
        const std::size_t height = CGDisplayModeGetPixelHeight(mode.get());
        if (width > 0 && height > 0) {
            out.width = static_cast<std::int64_t>(width);
            out.height = static_cast<std::int64_t>(height);
        }
    }
    return out;
}

// The content's platform objects, kept for the filter (CaptureContent::native).
struct NativeContent {
    std::shared_ptr<SCShareableContent> content;
};

// A sample buffer lent to the session for one call; the pixel buffer is locked read-only
// between open_image and close_image.
class Sample final : public CaptureSample {
public:
    Sample(CMSampleBufferRef sample_buffer, CaptureFrameStatus status)
        : sampleBuffer_(sample_buffer), status_(status) {}

    CaptureFrameStatus status() const override { return status_; }
    double timestamp() const override {
        return CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sampleBuffer_));
    }
    bool open_image(FrameImage& image) override {
        CVImageBufferRef pixels = CMSampleBufferGetImageBuffer(sampleBuffer_);
        if (pixels == nullptr) return false;
        if (CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
            return false;
        }
        pixels_ = pixels;
        image.luma =
            static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 0));
        image.chroma =
            static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 1));
        if (image.luma == nullptr || image.chroma == nullptr) return true;
        image.width = CVPixelBufferGetWidth(pixels);
        image.height = CVPixelBufferGetHeight(pixels);
        image.luma_bytes_per_row = CVPixelBufferGetBytesPerRowOfPlane(pixels, 0);
        image.chroma_bytes_per_row = CVPixelBufferGetBytesPerRowOfPlane(pixels, 1);
        return true;
    }
    void close_image() override {
        CVPixelBufferUnlockBaseAddress(pixels_, kCVPixelBufferLock_ReadOnly);
        pixels_ = nullptr;
    }
    bool write_frame(const FrameDestination&) override { return false; }

private:
    CMSampleBufferRef sampleBuffer_;
    CaptureFrameStatus status_;
    CVPixelBufferRef pixels_ = nullptr;
};

// The stream's output and delegate: forwards samples and the stop notice to the client. The
// stream holds it weakly; the CaptureStream below owns it.
class StreamReceiver final : public NSObject, public SCStreamOutput, public SCStreamDelegate {
public:
    explicit StreamReceiver(std::weak_ptr<CaptureStreamClient> client)
        : client_(std::move(client)) {}

    // On the sample-handler queue.
    void streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef sample_buffer,
                                     SCStreamOutputType type) override {
        if (type != SCStreamOutputTypeScreen || !CMSampleBufferIsValid(sample_buffer)) return;
        const std::optional<CaptureFrameStatus> status = frame_status(sample_buffer);
        if (!status) return;
        auto client = client_.lock();
        if (!client) return;
        Sample sample(sample_buffer, *status);
        client->stream_sample(sample);
    }

    // On a platform thread.
    void streamDidStopWithError(SCStream&, NSErrorRef error) override {
        if (!error) error = NSError::errorWithDomain(SCStreamErrorDomain, 0);
        if (auto client = client_.lock()) client->stream_stopped(*capture_error(error));
    }

private:
    const std::weak_ptr<CaptureStreamClient> client_;
};

class ScreenCaptureKitStream final : public CaptureStream {
public:
    ScreenCaptureKitStream(std::shared_ptr<StreamReceiver> receiver,
                           std::shared_ptr<SCStream> stream,
                           std::shared_ptr<DispatchQueue> sample_queue)
        : receiver_(std::move(receiver)),
          stream_(std::move(stream)),
          sampleQueue_(std::move(sample_queue)) {}

    void start(Completion done) override {
        stream_->startCaptureWithCompletionHandler(
            [done = std::move(done)](NSErrorRef error) { done(capture_error(error)); });
    }
    // Samples the stream queued before it stopped may still be waiting on the sample queue:
    // the completion waits behind them there, so once it is called no sample handler of this
    // stream is left to run (a host may unload the library right after).
    void stop(Completion done) override {
        stream_->stopCaptureWithCompletionHandler(
            [queue = sampleQueue_, done = std::move(done)](NSErrorRef error) mutable {
                queue->async([done = std::move(done), error] { done(capture_error(error)); });
            });
    }

    const std::shared_ptr<SCStream>& stream() const { return stream_; }

private:
    const std::shared_ptr<StreamReceiver> receiver_;
    const std::shared_ptr<SCStream> stream_;
    const std::shared_ptr<DispatchQueue> sampleQueue_;
};

class ScreenCaptureKitSource final : public CaptureSource {
public:
    void query_content(ContentCompletion done) override {
        SCShareableContent::getShareableContentExcludingDesktopWindows(
            NO, YES,
            [done = std::move(done)](std::shared_ptr<SCShareableContent> content,
                                     NSErrorRef error) {
                if (error || !content) {
                    done(nullptr, capture_error(error));
                    return;
                }
                auto out = std::make_shared<CaptureContent>();
                for (const auto& display : content->displays()) {
                    out->displays.push_back(display_in_pixels(*display));
                }
                for (const auto& app : content->applications()) {
                    out->applications.push_back({app->applicationName(), app->processID()});
                }
                for (const auto& window : content->windows()) {
                    CaptureWindow w;
                    w.window_id = window->windowID();
                    if (window->owningApplication()) {
                        w.owner_process_id = window->owningApplication()->processID();
                    }
                    out->windows.push_back(w);
                }
                out->native = std::make_shared<NativeContent>(NativeContent{std::move(content)});
                done(std::move(out), nullptr);
            });
    }

    std::shared_ptr<CaptureStream> make_stream(const CaptureContent& content,
                                               const CaptureFilter& filter,
                                               const CaptureConfiguration& configuration,
                                               std::weak_ptr<CaptureStreamClient> client,
                                               CaptureErrorRef& error) override {
        const auto& native = *static_cast<const NativeContent*>(content.native.get());
        const SCShareableContent& platform = *native.content;
        auto display = platform.displays().at(filter.display);

        std::shared_ptr<SCContentFilter> content_filter;
        if (filter.kind == CaptureFilter::Kind::DisplayExcludingApplications) {
            std::vector<std::shared_ptr<SCRunningApplication>> apps;
            for (std::size_t i : filter.excluded_applications)
                apps.push_back(platform.applications().at(i));
            std::vector<std::shared_ptr<SCWindow>> excepted;
            for (std::size_t i : filter.excepted_windows)
                excepted.push_back(platform.windows().at(i));
            content_filter = SCContentFilter::initWithDisplayExcludingApplications(
                display, std::move(apps), std::move(excepted));
        } else {
            std::vector<std::shared_ptr<SCWindow>> windows;
            for (std::size_t i : filter.excluded_windows)
                windows.push_back(platform.windows().at(i));
            content_filter =
                SCContentFilter::initWithDisplayExcludingWindows(display, std::move(windows));
        }

        // Settings the running system lacks are left out: calling them would crash there.
        SCStreamConfiguration stream_configuration;
        stream_configuration.setWidth(static_cast<std::size_t>(configuration.width));
        stream_configuration.setHeight(static_cast<std::size_t>(configuration.height));
        stream_configuration.setMinimumFrameInterval(
            CMTimeMake(1, configuration.minimum_frame_interval_timescale));
        stream_configuration.setQueueDepth(configuration.queue_depth);
        stream_configuration.setShowsCursor(configuration.shows_cursor);
        NSProcessInfo& process = NSProcessInfo::processInfo();
        if (process.isOperatingSystemAtLeastVersion({13, 0, 0})) {
            stream_configuration.setCapturesAudio(configuration.captures_audio);
        }
        stream_configuration.setPixelFormat(configuration.pixel_format);
        if (process.isOperatingSystemAtLeastVersion({14, 0, 0})) {
            stream_configuration.setScalesToFit(configuration.scales_to_fit);
        }
        // Every source hands the host BT.601 video range; the stream's own default is not
        // documented, so it is named. Its primaries would follow the display's profile (Display
        // P3 on most Macs), so the colour space is named too: sRGB, as the other sources give.
        stream_configuration.setColorMatrix(kCGDisplayStreamYCbCrMatrix_ITU_R_601_4);
        stream_configuration.setColorSpaceName(kCGColorSpaceSRGB);

        auto receiver = std::make_shared<StreamReceiver>(std::move(client));
        auto queue = DispatchQueue::make("zv.screen.capture.frames", DispatchQoS::userInteractive,
                                         {}, DispatchAutoreleaseFrequency::inherit, nullptr);
        auto stream = SCStream::initWithFilter(content_filter, stream_configuration, receiver);
        NSErrorRef output_error;
        if (!stream->addStreamOutput(receiver, SCStreamOutputTypeScreen, queue, &output_error)) {
            error = capture_error(output_error);
            return nullptr;
        }
        return std::make_shared<ScreenCaptureKitStream>(std::move(receiver), std::move(stream),
                                                        std::move(queue));
    }
};

}  // namespace

std::shared_ptr<CaptureSource> make_screencapturekit_source() {
    return std::make_shared<ScreenCaptureKitSource>();
}

}  // namespace zv
