// Stand-in for the CoreVideo pixel-buffer access the capture library uses. A pixel buffer is
// borrowed from the sample buffer that carries it; plane addresses are meaningful only while
// the base address is locked.
#pragma once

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

}  // namespace zv::sck
