// ZVCaptureSession: one capture of one display, used for one start and one stop.
//
// Threads: `start` and `stop` run on pool tasks and block on the platform's completions; frame
// delivery runs on `queue`; the stream-stopped handler on a platform thread.
// Lock order: stateLock is held only to read or write `stopping` and `stream`, never while
// calling out. The frame buffer is touched only on `queue` (delivery, and its release by
// `stop`), so it needs no lock.
// Lifetime: shared; the C layer and every task that works on the session hold it. The stream
// refers to it weakly as delegate and output.
#pragma once

#include <CoreMedia/CoreMedia.h>
#include <Dispatch/Dispatch.h>
#include <Foundation/Foundation.h>
#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <cstdint>
#include <memory>

#include "capture_text.h"
#include "zv_screen_capture.h"

namespace zv {

class ZVCaptureSession final : public NSObject,
                               public SCStreamOutput,
                               public SCStreamDelegate,
                               public std::enable_shared_from_this<ZVCaptureSession> {
    struct Token {};

public:
    // `callback` must not be null; `ctx` is handed back to it unchanged.
    static std::shared_ptr<ZVCaptureSession> make(zv_frame_callback callback, void* ctx);
    ZVCaptureSession(Token, zv_frame_callback callback, void* ctx);
    ~ZVCaptureSession() override;

    // Blocks until the stream runs (null) or the start failed (the error). Pool thread.
    NSErrorRef start(std::uint32_t displayID, std::int32_t excludePID, std::int32_t maxWidth,
                     std::int32_t maxHeight, std::int32_t fps);
    // Ends the capture: no frame callback starts after `stop` begins, and none is running when
    // it returns. Never fails. Pool thread; never on `queue`.
    void stop();

    // SCStreamOutput, on `queue`.
    void streamDidOutputSampleBuffer(SCStream& stream, CMSampleBufferRef sampleBuffer,
                                     SCStreamOutputType type) override;
    // SCStreamDelegate, on a platform thread.
    void streamDidStopWithError(SCStream& stream, NSErrorRef error) override;

private:
    friend class ZVCaptureSessionTestPeer;

    void deliver_locked_pixels(CVPixelBufferRef pixelBuffer, CMSampleBufferRef sampleBuffer);
    void release_frame_buffer();

    const zv_frame_callback callback;
    void* const ctx;
    const std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<SCStream> stream;     // guarded by stateLock
    std::uint8_t* frameBuffer = nullptr;  // on queue only
    std::int64_t frameBufferSize = 0;     // on queue only
    NSLock stateLock;
    bool stopping = false;  // guarded by stateLock
    // Written by `start` before the stream starts; read afterwards by the stop handler.
    std::uint32_t captureDisplayID = 0;
    std::int64_t captureWidth = 0;
    std::int64_t captureHeight = 0;
    std::int32_t captureFPS = 0;
    std::int32_t captureExcludePID = 0;
};

}  // namespace zv
