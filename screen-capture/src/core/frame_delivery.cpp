// Frame delivery: each complete screen sample, and the started one a stream begins with, becomes
// one packed NV12 frame in the reusable buffer; every other status is skipped without a word.
#include <climits>
#include <cstdint>
#include <new>

#include "capture_session.h"
#include "frame_geometry.h"

namespace zv {
namespace {

// The session whose frame callback the current thread is running, if any.
thread_local const ZVCaptureSession* DELIVERING_SESSION = nullptr;

}  // namespace

bool ZVCaptureSession::delivering_on_this_thread() const {
    return DELIVERING_SESSION == this;
}

void ZVCaptureSession::stream_sample(CaptureSample& sample) {
    const CaptureFrameStatus status = sample.status();
    if (status != CaptureFrameStatus::Complete && status != CaptureFrameStatus::Started) return;
    {
        std::lock_guard lock(stateLock);
        if (stopping) return;
        delivering_ = true;
    }
    FrameImage image;
    if (sample.open_image(image)) {
        deliver_open_image(sample, image);
        sample.close_image();
    }
    end_delivery();
}

void ZVCaptureSession::deliver_open_image(CaptureSample& sample, const FrameImage& image) {
    if (!image.writes_itself && (image.luma == nullptr || image.chroma == nullptr)) return;
    if (image.width > INT32_MAX || image.height > INT32_MAX) return;
    const auto width = static_cast<std::int64_t>(image.width & ~std::size_t{1});
    const auto height = static_cast<std::int64_t>(image.height & ~std::size_t{1});
    if (width < 2 || height < 2) return;
    // A row shorter than the frame width would make the copy read past the plane.
    if (!image.writes_itself && (image.luma_bytes_per_row < static_cast<std::size_t>(width) ||
                                 image.chroma_bytes_per_row < static_cast<std::size_t>(width))) {
        return;
    }

    const std::int64_t length = width * height * 3 / 2;
    if (length > INT32_MAX) return;
    if (!ensure_frame_buffer(length)) return;  // no memory for this frame; try the next

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (image.writes_itself) {
        if (!sample.write_frame({frameBuffer, frameBuffer + w * h, w, h})) return;
    } else {
        pack_plane_rows(frameBuffer, image.luma, image.luma_bytes_per_row, w, h);
        pack_plane_rows(frameBuffer + w * h, image.chroma, image.chroma_bytes_per_row, w, h / 2);
    }

    const double timestamp = sample.timestamp();
    DELIVERING_SESSION = this;
    callback(ctx, frameBuffer, static_cast<std::int32_t>(length), static_cast<std::int32_t>(width),
             static_cast<std::int32_t>(height), timestamp);
    DELIVERING_SESSION = nullptr;
}

bool ZVCaptureSession::ensure_frame_buffer(std::int64_t length) {
    if (frameBuffer != nullptr && frameBufferSize >= length) return true;
    release_frame_buffer();
    void* block =
        ::operator new (static_cast<std::size_t>(length), std::align_val_t{64}, std::nothrow);
    if (block == nullptr) return false;
    frameBuffer = static_cast<std::uint8_t*>(block);
    frameBufferSize = length;
    return true;
}

void ZVCaptureSession::end_delivery() {
    bool release;
    {
        std::lock_guard lock(stateLock);
        delivering_ = false;
        release = releaseWhenDeliveryEnds_;
        releaseWhenDeliveryEnds_ = false;
    }
    deliveryEnded_.notify_all();
    // A stop that could not wait for this delivery left the buffer to it; no delivery follows.
    if (release) release_frame_buffer();
}

void ZVCaptureSession::release_frame_buffer() {
    if (frameBuffer == nullptr) return;
    ::operator delete (frameBuffer, std::align_val_t{64});
    frameBuffer = nullptr;
    frameBufferSize = 0;
}

}  // namespace zv
