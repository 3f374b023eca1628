// A stream of the model with a recording output, for tests of what the platform itself does.
#pragma once

#include <gtest/gtest.h>
#include <sck_world.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::sck {

// One sample as an output saw it: when, its status, and the luma of its first pixel row (the
// picture changes there from frame to frame) when it carried an image.
struct SeenSample {
    std::chrono::steady_clock::time_point at;
    SCFrameStatus status;
    std::optional<std::vector<std::uint8_t>> firstRow;
    std::vector<std::uint8_t> firstChromaPair;  // Cb, Cr of the top-left 2 x 2 pixels
    double pts = 0;                             // presentation time, seconds
    std::string primaries, matrix;              // the image's colour tags ("" untagged)
};

class RecordingOutput final : public SCStreamOutput {
public:
    void streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef sampleBuffer,
                                     SCStreamOutputType) override {
        SeenSample seen{std::chrono::steady_clock::now(), SCFrameStatusComplete, {}, {}, 0, {}, {}};
        CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sampleBuffer, false);
        const auto* info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
        NSInteger raw = -1;
        CFNumberGetValue(
            static_cast<CFNumberRef>(CFDictionaryGetValue(info, SCStreamFrameInfoStatus)),
            kCFNumberNSIntegerType, &raw);
        seen.status = static_cast<SCFrameStatus>(raw);
        seen.pts = CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sampleBuffer));
        if (CVImageBufferRef image = CMSampleBufferGetImageBuffer(sampleBuffer)) {
            CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
            const auto* luma =
                static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 0));
            const auto* chroma =
                static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 1));
            seen.firstRow.emplace(luma, luma + CVPixelBufferGetWidth(image));
            seen.firstChromaPair = {chroma[0], chroma[1]};
            CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
            if (CFStringRef p =
                    CVBufferGetAttachment(image, kCVImageBufferColorPrimariesKey, nullptr)) {
                seen.primaries = p->text;
            }
            if (CFStringRef m =
                    CVBufferGetAttachment(image, kCVImageBufferYCbCrMatrixKey, nullptr)) {
                seen.matrix = m->text;
            }
        }
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(seen));
        cv_.notify_all();
    }

    std::vector<SeenSample> samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // Waits (with a deadline) until `done` holds for the samples seen so far.
    template <class Done>
    bool wait(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return done(samples_); });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SeenSample> samples_;
};

inline std::size_t count_of(const std::vector<SeenSample>& samples, SCFrameStatus status) {
    std::size_t n = 0;
    for (const auto& s : samples) n += s.status == status ? 1 : 0;
    return n;
}

inline NSErrorRef start_and_wait(SCStream& stream) {
    auto done = std::make_shared<std::promise<NSErrorRef>>();
    auto result = done->get_future();
    stream.startCaptureWithCompletionHandler([done](NSErrorRef error) { done->set_value(error); });
    return result.get();
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { sck_world::reset(); }
    void TearDown() override {
        stop();
        sck_world::reset();
    }
    // Stops the stream (whether or not it still runs) and lets it go.
    void stop() {
        if (stream) {
            auto done = std::make_shared<std::promise<void>>();
            stream->stopCaptureWithCompletionHandler([done](NSErrorRef) { done->set_value(); });
            done->get_future().wait();
        }
        stream.reset();
    }

    // A running stream of display 1 at 64 x 32 with the given interval (1/fps s) and settings.
    void run(std::int32_t fps, NSInteger queueDepth = 3, CFStringRef colorMatrix = nullptr,
             CFStringRef colorSpace = nullptr) {
        SCStreamConfiguration configuration;
        configuration.setWidth(64);
        configuration.setHeight(32);
        configuration.setMinimumFrameInterval(CMTimeMake(1, fps));
        configuration.setQueueDepth(queueDepth);
        configuration.setPixelFormat(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        if (colorMatrix) configuration.setColorMatrix(colorMatrix);
        if (colorSpace) configuration.setColorSpaceName(colorSpace);
        stream = SCStream::initWithFilter(SCContentFilter::initWithDisplayExcludingWindows(
                                              std::make_shared<SCDisplay>(1, 1440, 900), {}),
                                          configuration, nullptr);
        NSErrorRef error;
        ASSERT_TRUE(stream->addStreamOutput(output, SCStreamOutputTypeScreen,
                                            DispatchQueue::make("test.samples"), &error));
        ASSERT_EQ(start_and_wait(*stream), nullptr);
    }

    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
    std::shared_ptr<SCStream> stream;
};

}  // namespace zv::sck
