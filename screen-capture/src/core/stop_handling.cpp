// How a capture ends: the stream stopping on its own, and stop().
#include <cstdint>

#include "capture_log.h"
#include "capture_session.h"
#include "completion.h"
#include "stop_record.h"

namespace zv {

void ZVCaptureSession::stream_stopped(const CaptureError& error) {
    const std::string message = stop_message(
        error, {captureDisplayID, captureWidth, captureHeight, captureFPS, captureExcludePID});
    capture_log("stream stopped: " + message);
    const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(error.code));
    library_stop_record().record_stop(code, message);
}

void ZVCaptureSession::stop_requested_by_callback() {
    std::lock_guard lock(stateLock);
    stopping = true;
    stopFromCallback_ = true;
}

void ZVCaptureSession::stop() {
    const auto deadline = std::chrono::steady_clock::now() + limits_.stop;
    std::shared_ptr<CaptureStream> running;
    bool from_callback;
    {
        std::lock_guard lock(stateLock);
        stopping = true;
        running = std::move(stream);
        stream = nullptr;
        from_callback = stopFromCallback_;
    }

    if (running) {
        // An error, or no answer by the deadline, is ignored: the buffer goes all the same.
        // The answer comes after the samples already queued, so a stop asked for by the frame
        // callback cannot have it before that callback returns: it does not wait.
        auto stopped = make_pending<CaptureErrorRef>();
        running->stop([stopped](CaptureErrorRef error) { (void)stopped->complete(error); });
        if (!from_callback) (void)stopped->wait_until(deadline);
    }

    // Released behind the delivery still running, if any: none is copying into the buffer or
    // calling the host when it goes, and later ones see `stopping`. A delivery that asked for
    // this stop, or outlasts the limit, releases it itself when it ends.
    {
        std::unique_lock lock(stateLock);
        if (delivering_ && !stopFromCallback_) {
            deliveryEnded_.wait_until(lock, deadline, [&] { return !delivering_; });
        }
        if (delivering_) {
            releaseWhenDeliveryEnds_ = true;
            return;
        }
    }
    release_frame_buffer();
}

}  // namespace zv
