// The five exported functions over ZVCaptureSession.
#include "capture_interface.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/Foundation.h>

#include <memory>

#include "capture_log.h"
#include "capture_session.h"
#include "stop_record.h"

namespace zv {
namespace {

// Shared between a blocked zv_start_capture and the start it launched; `value` only under
// `lock`.
struct StartResultBox {
    NSLock lock;
    NSErrorRef value;
};

// Host thread only (the caller promises one call at a time).
std::shared_ptr<ZVCaptureSession> activeSession;

void stop_in_background(std::shared_ptr<ZVCaptureSession> session) {
    Task::launch([session = std::move(session)] { session->stop(); });
}

}  // namespace

std::int32_t capture_start(std::uint32_t displayID, std::int32_t excludePID, std::int32_t maxWidth,
                           std::int32_t maxHeight, std::int32_t fps, zv_frame_callback callback,
                           void* ctx, const CaptureLimits& limits) {
    if (callback == nullptr) return -2;
    capture_stop(limits);

    auto session = ZVCaptureSession::make(callback, ctx);
    activeSession = session;
    auto semaphore = std::make_shared<DispatchSemaphore>(0);
    auto box = std::make_shared<StartResultBox>();
    Task::launch([session, box, semaphore, displayID, excludePID, maxWidth, maxHeight, fps] {
        NSErrorRef error = session->start(displayID, excludePID, maxWidth, maxHeight, fps);
        box->lock.lock();
        box->value = std::move(error);
        box->lock.unlock();
        semaphore->signal();
    });

    if (semaphore->wait(DispatchTime::now() + limits.start) == DispatchTimeoutResult::timedOut) {
        capture_log("start timed out");
        activeSession = nullptr;
        stop_in_background(std::move(session));
        return -3;
    }
    box->lock.lock();
    NSErrorRef error = box->value;
    box->lock.unlock();
    if (!error) return 0;
    capture_log("start failed: " + error->description());
    activeSession = nullptr;
    stop_in_background(std::move(session));
    return -1;
}

void capture_stop(const CaptureLimits& limits) {
    if (!activeSession) return;
    std::shared_ptr<ZVCaptureSession> session = std::move(activeSession);
    activeSession = nullptr;
    auto semaphore = std::make_shared<DispatchSemaphore>(0);
    Task::launch([session, semaphore] {
        session->stop();
        semaphore->signal();
    });
    (void)semaphore->wait(DispatchTime::now() + limits.stop);
}

bool capture_active() {
    return activeSession != nullptr;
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
