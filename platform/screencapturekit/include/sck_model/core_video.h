// Stand-in for the CoreVideo pixel-buffer access the capture library uses. A pixel buffer is
// borrowed from the sample buffer that carries it; plane addresses are meaningful only while
// the base address is locked.
#pragma once

#include <sck_model/core_foundation.h>

#include <cstddef>
#include <cstdint>

namespace zv::sck {

using OSType = std::uint32_t;
using CVReturn = std::int32_t;
using CVOptionFlags = std::uint64_t;
using CVPixelBufferLockFlags = CVOptionFlags;

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnUnsupported = -6663;

inline constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 1;

// '420v': 8-bit Y'CbCr 4:2:0, two planes (Y', then interleaved CbCr), video range.
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076;
// '420f': the same layout in full range.
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = 0x34323066;
// 'BGRA'
inline constexpr OSType kCVPixelFormatType_32BGRA = 0x42475241;

struct CVBufferObject;
using CVBufferRef = CVBufferObject*;
using CVImageBufferRef = CVBufferRef;
using CVPixelBufferRef = CVBufferRef;

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef pixelBuffer,
                                      CVPixelBufferLockFlags lockFlags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef pixelBuffer,
                                        CVPixelBufferLockFlags unlockFlags);
std::size_t CVPixelBufferGetWidth(CVPixelBufferRef pixelBuffer);
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef pixelBuffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef pixelBuffer);
std::size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef pixelBuffer);
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef pixelBuffer, std::size_t planeIndex);
std::size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef pixelBuffer,
                                               std::size_t planeIndex);
std::size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef pixelBuffer, std::size_t planeIndex);
std::size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef pixelBuffer, std::size_t planeIndex);

// The colour tags a buffer carries: which primaries its pictures use and which matrix made
// its Y'CbCr. Values are borrowed from the buffer (the "Get" rule); null when not tagged.
enum CVAttachmentMode : std::uint32_t {
    kCVAttachmentMode_ShouldNotPropagate = 0,
    kCVAttachmentMode_ShouldPropagate = 1,
};
extern const CFStringRef kCVImageBufferColorPrimariesKey;
extern const CFStringRef kCVImageBufferColorPrimaries_ITU_R_709_2;  // also sRGB's primaries
extern const CFStringRef kCVImageBufferColorPrimaries_P3_D65;
extern const CFStringRef kCVImageBufferYCbCrMatrixKey;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4;
extern const CFStringRef kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
CFStringRef CVBufferGetAttachment(CVBufferRef buffer, CFStringRef key,
                                  CVAttachmentMode* attachmentMode);

}  // namespace zv::sck
