// The C layer's blocking start and stop with their time limits as a parameter; the exported
// functions pass the fixed limits. Host thread, one call at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "capture_limits.h"
#include "zv_screen_capture.h"

namespace zv {

std::int32_t capture_start(std::uint32_t displayID, std::int32_t excludePID, std::int32_t maxWidth,
                           std::int32_t maxHeight, std::int32_t fps, zv_frame_callback callback,
                           void* ctx, const CaptureLimits& limits);
void capture_stop(const CaptureLimits& limits);

class ZVCaptureSession;

// Whether a session is active, and which (tests).
bool capture_active();
std::shared_ptr<ZVCaptureSession> capture_active_session();

}  // namespace zv
