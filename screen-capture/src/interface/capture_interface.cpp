// The five exported functions over ZVCaptureSession.
#include "capture_interface.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "blocking_sockets.h"
#include "capture_log.h"
#include "capture_session.h"
#include "completion.h"
#include "library_tasks.h"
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

// A host that unloads the library right after a stop made from inside its frame callback (or
// at exit) finds the capture's last threads ending: they are waited for, not cut off.
struct JoinAtUnload {
    ~JoinAtUnload() {
        if (!activeSession) {
            const auto deadline = std::chrono::steady_clock::now() + CaptureLimits{}.stop;
            BlockingSockets::shared().shut_down_all();
            (void)LibraryTasks::shared().join_all(deadline);
            capture_log_quiesce(deadline);
        }
    }
} JOIN_AT_UNLOAD;

// Work on a thread of its own, so a task that blocks can never starve another.
template <class Body>
bool launch_task(Body body) {
    return LibraryTasks::shared().launch(std::move(body));
}

void stop_in_background(std::shared_ptr<ZVCaptureSession> session) {
    if (!launch_task([session] { session->stop(); })) session->stop();
}

// Stops `session` within the stop limit, then waits out the rest of the limit for every other
// thread of the library, so that none is left running when the caller returns.
void stop_and_join(const std::shared_ptr<ZVCaptureSession>& session, const CaptureLimits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.stop;
    // From inside the session's own frame callback: stop at once, and wait for the stream but
    // not for the callback that is asking (it cannot end before this returns).
    const bool from_callback = session && session->delivering_on_this_thread();
    if (from_callback) session->stop_requested_by_callback();
    if (session) {
        auto done = make_pending<bool>();
        if (launch_task([session, done] {
                session->stop();
                (void)done->complete(true);
            })) {
            (void)done->wait_until(deadline);
        } else {
            session->stop();
        }
    }
    // The callback's own capture thread ends only after it returns: joined by a later call.
    // A task still waiting on a server (a start given up on, a server that stalls) is woken
    // by the end of its connection: everything it waits for belongs to what is stopped.
    if (from_callback) {
        LibraryTasks::shared().reap();
    } else {
        BlockingSockets::shared().shut_down_all();
        (void)LibraryTasks::shared().join_all(deadline);
    }
    // The status lines' writer is the last thread of the library still around.
    capture_log_quiesce(deadline);
}

}  // namespace

std::int32_t capture_start(std::uint32_t displayID, std::int32_t excludePID, std::int32_t maxWidth,
                           std::int32_t maxHeight, std::int32_t fps, zv_frame_callback callback,
                           void* ctx, const CaptureLimits& limits) {
    if (callback == nullptr) return -2;
    capture_stop(limits);

    CaptureErrorRef source_error;
    std::shared_ptr<CaptureSource> source = choose_capture_source(source_error);
    if (!source) {
        capture_log("start failed: " + source_error->description);
        capture_log_quiesce(std::chrono::steady_clock::now() + limits.stop);
        return -1;
    }

    auto session = ZVCaptureSession::make(std::move(source), callback, ctx, limits);
    activeSession = session;
    auto done = make_pending<bool>();
    auto box = std::make_shared<StartResultBox>();
    const bool launched =
        launch_task([session, box, done, displayID, excludePID, maxWidth, maxHeight, fps] {
            CaptureErrorRef error = session->start(displayID, excludePID, maxWidth, maxHeight, fps);
            {
                std::lock_guard lock(box->lock);
                box->value = std::move(error);
            }
            (void)done->complete(true);
        });
    if (!launched) {
        capture_log("start failed: cannot start a thread");
        activeSession = nullptr;
        capture_log_quiesce(std::chrono::steady_clock::now() + limits.stop);
        return -1;
    }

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
    // Waited for, so that a failed start leaves no thread behind.
    stop_and_join(session, limits);
    return -1;
}

void capture_stop(const CaptureLimits& limits) {
    // Also with no session: what an earlier late start or stop left running is waited for.
    std::shared_ptr<ZVCaptureSession> session = std::move(activeSession);
    activeSession = nullptr;
    stop_and_join(session, limits);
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
