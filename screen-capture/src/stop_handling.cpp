// How a capture ends: the stream stopping on its own, and stop().
#include <cstdint>

#include "capture_log.h"
#include "capture_session.h"
#include "completion.h"
#include "stop_record.h"

namespace zv {

void ZVCaptureSession::streamDidStopWithError(SCStream&, NSErrorRef error) {
    if (!error) error = NSError::errorWithDomain(SCStreamErrorDomain, 0);
    const std::string message = stop_message(
        *error, {captureDisplayID, captureWidth, captureHeight, captureFPS, captureExcludePID});
    capture_log("stream stopped: " + message);
    const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(error->code()));
    library_stop_record().record_stop(code, message);
}

void ZVCaptureSession::stop() {
    stateLock.lock();
    stopping = true;
    std::shared_ptr<SCStream> running = std::move(stream);
    stream = nullptr;
    stateLock.unlock();

    if (running) {
        (void)await_completion([&](SCStream::CompletionHandler done) {
            running->stopCaptureWithCompletionHandler(std::move(done));
        });
    }

    // Released on the frame queue, behind every delivery already queued or running: none is
    // copying into the buffer or calling the host when it goes, and later ones see `stopping`.
    queue->sync([this] { release_frame_buffer(); });
}

}  // namespace zv
