// ZVCaptureSession: one capture of one display, used for one start and one stop, over any
// capture source (capture_source.h).
//
// Threads: `start` and `stop` run on pool tasks and wait, each within its time limit, for the
// source's completions; frame delivery runs on the stream's delivery queue; the stream-stopped
// handler on a thread of the source's.
// Locking: stateLock guards `stopping`, `stream` and the delivery bookkeeping; it is held only
// to read or write them, never while calling out (source, host, log). The frame buffer is
// touched by one delivery at a time, and released by `stop` only while no delivery runs, or
// else by the delivery that was running, when it ends.
// Lifetime: shared; the C layer and every task that works on the session hold it. The stream
// refers to it weakly as its client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "capture_limits.h"
#include "capture_source.h"
#include "capture_text.h"
#include "zv_screen_capture.h"

namespace zv {

class ZVCaptureSession final : public CaptureStreamClient,
                               public std::enable_shared_from_this<ZVCaptureSession> {
    struct Token {};

public:
    // `source` and `callback` must not be null; `ctx` is handed back to `callback` unchanged.
    // `limits` bound every wait of `start` and of `stop`.
    static std::shared_ptr<ZVCaptureSession> make(std::shared_ptr<CaptureSource> source,
                                                  zv_frame_callback callback, void* ctx,
                                                  const CaptureLimits& limits = {});
    ZVCaptureSession(Token, std::shared_ptr<CaptureSource> source, zv_frame_callback callback,
                     void* ctx, const CaptureLimits& limits);
    ~ZVCaptureSession() override;

    // Returns once the stream runs (null) or the start failed or ran out of time (the error).
    // Pool thread.
    CaptureErrorRef start(std::uint32_t displayID, std::int32_t excludePID, std::int32_t maxWidth,
                          std::int32_t maxHeight, std::int32_t fps);
    // Ends the capture: no frame callback starts after `stop` begins, and, unless the stop came
    // from inside the callback or the callback outlasts the stop limit, none is running when it
    // returns. The buffer is freed by then, or by the running delivery when it ends. Never
    // fails. Pool thread.
    void stop();

    // Host thread, from inside this session's frame callback (delivering_on_this_thread): no
    // callback starts from now on, and `stop` will not wait for the one that asked.
    void stop_requested_by_callback();
    // Whether the calling thread is inside this session's frame callback.
    bool delivering_on_this_thread() const;

    // CaptureStreamClient: samples on the delivery queue, the stop notice on a source thread.
    void stream_sample(CaptureSample& sample) override;
    void stream_stopped(const CaptureError& error) override;

private:
    friend class ZVCaptureSessionTestPeer;

    void deliver_open_image(CaptureSample& sample, const FrameImage& image);
    bool ensure_frame_buffer(std::int64_t length);
    void end_delivery();
    void release_frame_buffer();

    const std::shared_ptr<CaptureSource> source_;
    const zv_frame_callback callback;
    void* const ctx;
    const CaptureLimits limits_;
    std::shared_ptr<CaptureStream> stream;  // guarded by stateLock
    std::uint8_t* frameBuffer = nullptr;    // one delivery at a time (see above)
    std::int64_t frameBufferSize = 0;       // with frameBuffer
    std::mutex stateLock;
    std::condition_variable deliveryEnded_;  // with stateLock
    bool stopping = false;                  // guarded by stateLock
    bool delivering_ = false;               // guarded by stateLock
    bool stopFromCallback_ = false;         // guarded by stateLock
    bool releaseWhenDeliveryEnds_ = false;  // guarded by stateLock
    // Written by `start` before the stream starts; read afterwards by the stop handler.
    std::uint32_t captureDisplayID = 0;
    std::int64_t captureWidth = 0;
    std::int64_t captureHeight = 0;
    std::int32_t captureFPS = 0;
    std::int32_t captureExcludePID = 0;
};

}  // namespace zv
