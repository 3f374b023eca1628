// Stand-in for the few CoreGraphics calls the capture library makes: a display's current mode
// (its size in points and in pixels), and the YCbCr matrix and colour space names a stream
// configuration takes.
// SCDisplay reports points only; on a Retina panel the pixels are twice as many each way, and
// only the display mode tells them.
#pragma once

#include <sck_model/core_foundation.h>

#include <cstddef>
#include <cstdint>

namespace zv::sck {

using CGDirectDisplayID = std::uint32_t;

struct CGDisplayModeObject;
using CGDisplayModeRef = CGDisplayModeObject*;

// The display's current mode, or null when the display is not online. Follows the Copy rule:
// the caller releases it with CGDisplayModeRelease.
CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display);
// Null is allowed.
void CGDisplayModeRelease(CGDisplayModeRef mode);
// Size in points (what SCDisplay and CGDisplayBounds report).
std::size_t CGDisplayModeGetWidth(CGDisplayModeRef mode);
std::size_t CGDisplayModeGetHeight(CGDisplayModeRef mode);
// Size in pixels of the frame buffer behind the mode.
std::size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode);
std::size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode);
double CGDisplayModeGetRefreshRate(CGDisplayModeRef mode);

// YCbCr matrices a display stream can convert with (SCStreamConfiguration::setColorMatrix).
extern const CFStringRef kCGDisplayStreamYCbCrMatrix_ITU_R_709_2;
extern const CFStringRef kCGDisplayStreamYCbCrMatrix_ITU_R_601_4;
extern const CFStringRef kCGDisplayStreamYCbCrMatrix_SMPTE_240M_1995;

// Colour space names (SCStreamConfiguration::setColorSpaceName).
extern const CFStringRef kCGColorSpaceSRGB;
extern const CFStringRef kCGColorSpaceDisplayP3;

}  // namespace zv::sck
