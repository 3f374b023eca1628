// What every capture source's adapter to the library does alike: its own errors in the
// library's form, completions on a library task, and the sample of a frame that writes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "capture_source.h"
#include "library_tasks.h"

namespace zv {

// A source's own error as the library reports it: the message is the localized description,
// and the description reads Error Domain=<domain> Code=<code> "<message>" (no user info).
CaptureErrorRef make_source_error(std::string domain, std::int64_t code,
                                  const std::string& message);

// Completions never run on the caller's thread before the call that takes them returned. A
// library task, so the library's stop waits for it; with no thread to be had, the body is
// dropped and the caller's wait runs out.
template <class Body>
void later(Body body) {
    (void)LibraryTasks::shared().launch(std::move(body));
}

// A stream's stop on a library task, for a capture guarded by `mutex` that offers
// request_stop() and stop(): done as soon as no new frame can start, so a host that stops from
// inside its frame callback is not kept waiting for that very callback; the capture thread is
// joined after. `owner` keeps the mutex and the capture alive until then.
template <class Capture>
void stop_later(std::shared_ptr<const void> owner, std::mutex& mutex,
                std::unique_ptr<Capture>& capture, std::function<void(CaptureErrorRef)> done) {
    later([owner = std::move(owner), &mutex, &capture, done = std::move(done)] {
        std::lock_guard lock(mutex);
        if (capture) capture->request_stop();
        done(nullptr);
        if (capture) capture->stop();
    });
}

// The tail of a source's make_stream: the stream over the connection its content query left
// (`kept`, taken once under `mutex`), or over a new one from `open(CaptureErrorRef&)` once
// another stream took that; null with `error` set when none opens.
template <class Stream, class Connection, class Config, class Open>
std::shared_ptr<CaptureStream> stream_on_kept_connection(std::mutex& mutex,
                                                         std::unique_ptr<Connection>& kept,
                                                         Open open, Config config,
                                                         std::weak_ptr<CaptureStreamClient> client,
                                                         CaptureErrorRef& error) {
    std::unique_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex);
        connection = std::move(kept);
    }
    if (!connection) {
        connection = open(error);
        if (!connection) return nullptr;
    }
    return std::make_shared<Stream>(std::move(connection), std::move(config), std::move(client));
}

// A complete sample of a source frame that writes itself into the library's frame buffer,
// at the frame's own size. `Frame` offers width(), height() and timestamp(); the source's
// sample adds write_frame.
template <class Frame>
class SelfWritingSample : public CaptureSample {
public:
    explicit SelfWritingSample(Frame& frame) : frame_(frame) {}
    CaptureFrameStatus status() const override { return CaptureFrameStatus::Complete; }
    double timestamp() const override { return frame_.timestamp(); }
    bool open_image(FrameImage& image) override {
        image = {};
        image.width = static_cast<std::size_t>(frame_.width());
        image.height = static_cast<std::size_t>(frame_.height());
        image.writes_itself = true;
        return true;
    }
    void close_image() override {}

protected:
    ~SelfWritingSample() = default;
    Frame& frame_;
};

}  // namespace zv
