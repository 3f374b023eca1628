// Inside of the sample and pixel buffers (platform-private).
#pragma once

#include <sck_model/core_media.h>
#include <sck_model/core_video.h>
#include <sck_model/screen_capture_kit.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zv::sck {

struct CVBufferObject {
    struct Plane {
        std::unique_ptr<std::uint8_t[]> storage;
        std::size_t bytesPerRow = 0;
        std::size_t width = 0;  // samples per row (for the chroma plane: Cb/Cr pairs * 2)
        std::size_t height = 0;
        bool nullAddress = false;
    };

    std::size_t width = 0;
    std::size_t height = 0;
    OSType pixelFormat = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    std::size_t planeCount = 2;
    Plane planes[2];
    // Colour tags by key, each value a constant of the platform (propagated).
    std::vector<std::pair<CFStringRef, CFStringRef>> attachments;

    std::atomic<int> lockDepth{0};
    std::atomic<CVPixelBufferLockFlags> lockFlags{0};
    std::atomic<std::size_t> locks{0};
    std::atomic<std::size_t> unlocks{0};
    std::atomic<std::size_t> readOnlyLocks{0};
    std::atomic<std::size_t> mismatchedUnlocks{0};
    std::atomic<std::size_t> unlockedPlaneReads{0};
};

struct CMSampleBufferObject {
    bool valid = true;
    std::shared_ptr<CVBufferObject> image;  // may be null
    CMTime presentationTimeStamp = kCMTimeInvalid;
    std::unique_ptr<CFArrayObject> attachments;  // null: none yet
};

namespace detail {

// A sample of `status` (attachments with its status and display time), carrying `image` if
// any, presented at `pts`.
std::shared_ptr<CMSampleBufferObject> make_screen_sample(std::shared_ptr<CVBufferObject> image,
                                                         CMTime pts, SCFrameStatus status);

// An NV12 pixel buffer with rows padded to `rowAlignment` bytes (storage uninitialised).
std::shared_ptr<CVBufferObject> make_nv12(std::size_t width, std::size_t height,
                                          std::size_t lumaBytesPerRow,
                                          std::size_t chromaBytesPerRow);

}  // namespace detail

}  // namespace zv::sck
