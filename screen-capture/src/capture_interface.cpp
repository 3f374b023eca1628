// The five exported functions over ZVCaptureSession.
#include "capture_interface.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "capture_log.h"
#include "capture_session.h"
#include "completion.h"
#include "stop_record.h"

namespace zv {
namespace {

// Shared between a blocked zv_start_capture and the start it launched; `value` only under
// `lock`. Lives as long as either side holds it.
struct StartResultBox {
    std::mutex lock;
    CaptureErrorRef value;
};

// Host thread only (the caller promises one call at a time).
std::shared_ptr<ZVCaptureSession> activeSession;

// Detached work on a thread of its own, so a task that blocks can never starve another.
template <class Body>
void launch_task(Body body) {
    std::thread(std::move(body)).detach();
}

void stop_in_background(std::shared_ptr<ZVCaptureSession> session) {
    launch_task([session = std::move(session)] { session->stop(); });
}

}  // namespace

std::int32_t capture_start(std::uint32_t displayID, std::int32_t excludePID, std::int32_t maxWidth,
                           std::int32_t maxHeight, std::int32_t fps, zv_frame_callback callback,
                           void* ctx, const CaptureLimits& limits) {
    if (callback == nullptr) return -2;
    capture_stop(limits);

    CaptureErrorRef sourceError;
    std::shared_ptr<CaptureSource> source = choose_capture_source(sourceError);
    if (!source) {
        capture_log("start failed: " + sourceError->description);
        return -1;
    }

    auto session = ZVCaptureSession::make(std::move(source), callback, ctx, limits);
    activeSession = session;
    auto done = make_pending<bool>();
    auto box = std::make_shared<StartResultBox>();
    launch_task([session, box, done, displayID, excludePID, maxWidth, maxHeight, fps] {
        CaptureErrorRef error = session->start(displayID, excludePID, maxWidth, maxHeight, fps);
        {
            std::lock_guard lock(box->lock);
            box->value = std::move(error);
        }
        (void)done->complete(true);
    });

    if (!done->wait_until(std::chrono::steady_clock::now() + limits.start)) {
        capture_log("start timed out");
        activeSession = nullptr;
        stop_in_background(std::move(session));
        return -3;
    }
    CaptureErrorRef error;
    {
        std::lock_guard lock(box->lock);
        error = box->value;
    }
    if (!error) return 0;
    capture_log("start failed: " + error->description);
    activeSession = nullptr;
    stop_in_background(std::move(session));
    return -1;
}

void capture_stop(const CaptureLimits& limits) {
    if (!activeSession) return;
    std::shared_ptr<ZVCaptureSession> session = std::move(activeSession);
    activeSession = nullptr;
    // From inside the session's own frame callback: stop at once, and wait for the stream but
    // not for the callback that is asking (it cannot end before this returns).
    if (session->delivering_on_this_thread()) session->stop_requested_by_callback();
    auto done = make_pending<bool>();
    launch_task([session, done] {
        session->stop();
        (void)done->complete(true);
    });
    (void)done->wait_until(std::chrono::steady_clock::now() + limits.stop);
}

bool capture_active() {
    return activeSession != nullptr;
}

std::shared_ptr<ZVCaptureSession> capture_active_session() {
    return activeSession;
}

}  // namespace zv

extern "C" {

int32_t zv_start_capture(uint32_t displayID, int32_t excludePID, int32_t maxWidth,
                         int32_t maxHeight, int32_t fps, zv_frame_callback callback, void* ctx) {
    return zv::capture_start(displayID, excludePID, maxWidth, maxHeight, fps, callback, ctx,
                             zv::CaptureLimits{});
}

void zv_stop_capture(void) {
    zv::capture_stop(zv::CaptureLimits{});
}

void zv_set_stop_callback(zv_stop_callback callback, void* ctx) {
    zv::library_stop_record().set_callback(callback, ctx);
}

int32_t zv_last_stop_error_code(void) {
    return zv::library_stop_record().code();
}

const char* zv_last_stop_error_message(void) {
    return zv::library_stop_record().message();
}

}  // extern "C"
