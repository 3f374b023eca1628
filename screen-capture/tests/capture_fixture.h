// Shared helpers for the capture tests: a clean world per test, recorded status lines, a frame
// recorder usable as the host's callback, and a peer that reads a session's private state.
#pragma once

#include <gtest/gtest.h>
#include <sck_world.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_log.h"
#include "capture_session.h"
#include "test_support/wait.h"

namespace zv {

using namespace std::chrono_literals;
using test::eventually;
using test::stays_for;

using namespace sck;

class ZVCaptureSessionTestPeer {
public:
    static CaptureFields fields(ZVCaptureSession& s) {
        return {s.captureDisplayID, s.captureWidth, s.captureHeight, s.captureFPS,
                s.captureExcludePID};
    }
    static std::shared_ptr<CaptureStream> stream(ZVCaptureSession& s) {
        std::lock_guard lock(s.stateLock);
        return s.stream;
    }
    static bool stopping(ZVCaptureSession& s) {
        std::lock_guard lock(s.stateLock);
        return s.stopping;
    }
    // Read between deliveries (after the stream's queue drained), under the lock that orders
    // them with the last one.
    static std::int64_t frame_buffer_size(ZVCaptureSession& s) {
        std::lock_guard lock(s.stateLock);
        return s.frameBufferSize;
    }
    static const std::uint8_t* frame_buffer(ZVCaptureSession& s) {
        std::lock_guard lock(s.stateLock);
        return s.frameBuffer;
    }
};

// A session over the ScreenCaptureKit model, as the library makes one.
inline std::shared_ptr<ZVCaptureSession> make_session(zv_frame_callback callback, void* ctx,
                                                      const CaptureLimits& limits = {}) {
    return ZVCaptureSession::make(make_screencapturekit_source(), callback, ctx, limits);
}

// Status lines of the library, recorded instead of printed while alive.
class LogLines {
public:
    LogLines() {
        set_capture_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { set_capture_log_sink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) {
        for (const auto& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct Frame {
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* data;
    std::int32_t length;
    std::int32_t width;
    std::int32_t height;
    double timestamp;
};

// Host side of frame delivery. With `hold` set, the callback blocks until release().
class FrameRecorder {
public:
    static void callback(void* ctx, const std::uint8_t* data, std::int32_t length,
                         std::int32_t width, std::int32_t height, double timestamp) {
        static_cast<FrameRecorder*>(ctx)->on_frame(data, length, width, height, timestamp);
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return entered_ >= count; });
    }
    std::vector<Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

    bool keep_bytes = true;
    std::chrono::microseconds delay{0};

private:
    void on_frame(const std::uint8_t* data, std::int32_t length, std::int32_t width,
                  std::int32_t height, double timestamp) {
        Frame frame{{}, data, length, width, height, timestamp};
        if (keep_bytes) frame.bytes.assign(data, data + length);
        std::unique_lock lock(mutex_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
        frames_.push_back(std::move(frame));
        lock.unlock();
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    std::size_t entered_ = 0;
    std::vector<Frame> frames_;
};

inline NSErrorRef make_error(std::string domain, NSInteger code, NSErrorUserInfo info = {}) {
    return NSError::errorWithDomain(std::move(domain), code, std::move(info));
}

inline std::shared_ptr<SCRunningApplication> app(std::string name, pid_t pid) {
    return std::make_shared<SCRunningApplication>(std::move(name), pid);
}

inline std::shared_ptr<SCWindow> window(CGWindowID id,
                                        std::shared_ptr<SCRunningApplication> owner) {
    return std::make_shared<SCWindow>(id, std::move(owner));
}

inline std::shared_ptr<CMSampleBufferObject> nv12_sample(std::size_t width, std::size_t height,
                                                         std::size_t bytes_per_row = 0,
                                                         CMTime pts = CMTimeMake(1, 1)) {
    sck_world::PixelBufferSpec layout;
    layout.width = width;
    layout.height = height;
    layout.lumaBytesPerRow = bytes_per_row;
    return sck_world::make_sample(sck_world::make_pixel_buffer(layout), pts);
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        sck_world::reset();
        sck_world::set_rendering(false);
    }
    void TearDown() override { sck_world::reset(); }

    LogLines log;
};

}  // namespace zv
