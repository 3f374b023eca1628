// Inside of the sample and pixel buffers (platform-private).
#pragma once

#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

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
};

namespace sck_detail {

// An NV12 pixel buffer with rows padded to `rowAlignment` bytes (storage uninitialised).
std::shared_ptr<CVBufferObject> make_nv12(std::size_t width, std::size_t height,
                                          std::size_t lumaBytesPerRow,
                                          std::size_t chromaBytesPerRow);

}  // namespace sck_detail
