// Frame delivery: each screen sample becomes one packed NV12 frame in the reusable buffer.
#include <climits>
#include <cstdint>
#include <new>

#include "capture_session.h"
#include "frame_geometry.h"

namespace zv {

void ZVCaptureSession::streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef sampleBuffer,
                                                   SCStreamOutputType type) {
    if (type != SCStreamOutputTypeScreen || !CMSampleBufferIsValid(sampleBuffer)) return;
    stateLock.lock();
    const bool isStopping = stopping;
    stateLock.unlock();
    if (isStopping) return;
    CVImageBufferRef imageBuffer = CMSampleBufferGetImageBuffer(sampleBuffer);
    if (imageBuffer == nullptr) return;
    if (CVPixelBufferLockBaseAddress(imageBuffer, kCVPixelBufferLock_ReadOnly) !=
        kCVReturnSuccess) {
        return;
    }
    deliver_locked_pixels(imageBuffer, sampleBuffer);
    CVPixelBufferUnlockBaseAddress(imageBuffer, kCVPixelBufferLock_ReadOnly);
}

void ZVCaptureSession::deliver_locked_pixels(CVPixelBufferRef pixelBuffer,
                                             CMSampleBufferRef sampleBuffer) {
    const auto* luma =
        static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixelBuffer, 0));
    const auto* chroma =
        static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixelBuffer, 1));
    if (luma == nullptr || chroma == nullptr) return;

    const std::size_t pixelWidth = CVPixelBufferGetWidth(pixelBuffer);
    const std::size_t pixelHeight = CVPixelBufferGetHeight(pixelBuffer);
    if (pixelWidth > INT32_MAX || pixelHeight > INT32_MAX) return;
    const auto width = static_cast<std::int64_t>(pixelWidth & ~std::size_t{1});
    const auto height = static_cast<std::int64_t>(pixelHeight & ~std::size_t{1});
    if (width < 2 || height < 2) return;

    const std::size_t lumaBytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(pixelBuffer, 0);
    const std::size_t chromaBytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(pixelBuffer, 1);
    // A row shorter than the frame width would make the copy read past the plane.
    if (lumaBytesPerRow < static_cast<std::size_t>(width) ||
        chromaBytesPerRow < static_cast<std::size_t>(width)) {
        return;
    }

    const std::int64_t length = width * height * 3 / 2;
    if (length > INT32_MAX) return;

    if (frameBuffer == nullptr || frameBufferSize < length) {
        release_frame_buffer();
        void* block =
            ::operator new (static_cast<std::size_t>(length), std::align_val_t{64}, std::nothrow);
        if (block == nullptr) return;  // no memory for this frame; try again with the next
        frameBuffer = static_cast<std::uint8_t*>(block);
        frameBufferSize = length;
    }

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    pack_plane_rows(frameBuffer, luma, lumaBytesPerRow, w, h);
    pack_plane_rows(frameBuffer + w * h, chroma, chromaBytesPerRow, w, h / 2);

    const double timestamp = CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sampleBuffer));
    callback(ctx, frameBuffer, static_cast<std::int32_t>(length), static_cast<std::int32_t>(width),
             static_cast<std::int32_t>(height), timestamp);
}

void ZVCaptureSession::release_frame_buffer() {
    if (frameBuffer == nullptr) return;
    ::operator delete (frameBuffer, std::align_val_t{64});
    frameBuffer = nullptr;
    frameBufferSize = 0;
}

}  // namespace zv
