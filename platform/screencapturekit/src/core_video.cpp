#include <sck_model/core_video.h>

#include "buffers.h"

namespace zv::sck {

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags) {
    if (buffer == nullptr) return kCVReturnInvalidArgument;
    buffer->locks += 1;
    if (flags & kCVPixelBufferLock_ReadOnly) buffer->readOnlyLocks += 1;
    buffer->lockFlags = flags;
    buffer->lockDepth += 1;
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags) {
    if (buffer == nullptr) return kCVReturnInvalidArgument;
    buffer->unlocks += 1;
    if (buffer->lockDepth.load() <= 0 || buffer->lockFlags.load() != flags) {
        buffer->mismatchedUnlocks += 1;
        return kCVReturnInvalidArgument;
    }
    buffer->lockDepth -= 1;
    return kCVReturnSuccess;
}

std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) {
    return buffer ? buffer->width : 0;
}
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
    return buffer ? buffer->height : 0;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) {
    return buffer ? buffer->pixelFormat : 0;
}

std::size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer) {
    return buffer ? buffer->planeCount : 0;
}

void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
    if (buffer == nullptr || plane >= buffer->planeCount || plane >= 2) return nullptr;
    if (buffer->lockDepth.load() <= 0) buffer->unlockedPlaneReads += 1;
    const CVBufferObject::Plane& p = buffer->planes[plane];
    return p.nullAddress ? nullptr : p.storage.get();
}

std::size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
    if (buffer == nullptr || plane >= buffer->planeCount || plane >= 2) return 0;
    return buffer->planes[plane].bytesPerRow;
}

std::size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
    if (buffer == nullptr || plane >= buffer->planeCount || plane >= 2) return 0;
    return plane == 0 ? buffer->planes[0].width : buffer->planes[1].width / 2;
}

std::size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
    if (buffer == nullptr || plane >= buffer->planeCount || plane >= 2) return 0;
    return buffer->planes[plane].height;
}

namespace {
const CFStringObject kPrimariesKey{"ColorPrimaries"};
const CFStringObject kPrimaries709{"ITU_R_709_2"};
const CFStringObject kPrimariesP3{"P3_D65"};
const CFStringObject kMatrixKey{"YCbCrMatrix"};
const CFStringObject kMatrix709{"ITU_R_709_2"};
const CFStringObject kMatrix601{"ITU_R_601_4"};
const CFStringObject kMatrix240M{"SMPTE_240M_1995"};
}  // namespace

const CFStringRef kCVImageBufferColorPrimariesKey = &kPrimariesKey;
const CFStringRef kCVImageBufferColorPrimaries_ITU_R_709_2 = &kPrimaries709;
const CFStringRef kCVImageBufferColorPrimaries_P3_D65 = &kPrimariesP3;
const CFStringRef kCVImageBufferYCbCrMatrixKey = &kMatrixKey;
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2 = &kMatrix709;
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4 = &kMatrix601;
const CFStringRef kCVImageBufferYCbCrMatrix_SMPTE_240M_1995 = &kMatrix240M;

CFStringRef CVBufferGetAttachment(CVBufferRef buffer, CFStringRef key,
                                  CVAttachmentMode* attachmentMode) {
    if (buffer == nullptr || key == nullptr) return nullptr;
    for (const auto& [k, v] : buffer->attachments) {
        if (k->text != key->text) continue;
        if (attachmentMode != nullptr) *attachmentMode = kCVAttachmentMode_ShouldPropagate;
        return v;
    }
    return nullptr;
}

namespace detail {

std::shared_ptr<CVBufferObject> make_nv12(std::size_t width, std::size_t height,
                                          std::size_t lumaBytesPerRow,
                                          std::size_t chromaBytesPerRow) {
    auto buffer = std::make_shared<CVBufferObject>();
    buffer->width = width;
    buffer->height = height;
    CVBufferObject::Plane& luma = buffer->planes[0];
    luma.width = width;
    luma.height = height;
    luma.bytesPerRow = lumaBytesPerRow;
    luma.storage.reset(new std::uint8_t[lumaBytesPerRow * height]);
    CVBufferObject::Plane& chroma = buffer->planes[1];
    chroma.width = (width + 1) / 2 * 2;
    chroma.height = (height + 1) / 2;
    chroma.bytesPerRow = chromaBytesPerRow;
    chroma.storage.reset(new std::uint8_t[chromaBytesPerRow * chroma.height]);
    return buffer;
}

}  // namespace detail

}  // namespace zv::sck
