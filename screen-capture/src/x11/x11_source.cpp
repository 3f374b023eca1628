// The X11 capture source behind the library's capture-source interface: content from RandR and
// X-Resource, streams over X11CaptureSource, frames written straight into the library's frame
// buffer, stops reported with this source's own error domain.
#include <atomic>
#include <mutex>
#include <thread>

#include "capture_source.h"
#include "source_support.h"
#include "x11_capture_source.h"

namespace zv {
namespace {

using x11::X11CaptureSource;
using x11::X11Error;

CaptureErrorRef to_capture_error(const X11Error& error) {
    return make_source_error(x11::X11_ERROR_DOMAIN, static_cast<std::int64_t>(error.code),
                             error.message);
}

// What one content query saw, and the connection it saw it on, handed to the stream made
// from it.
struct X11Content {
    std::string display_name;
    std::vector<x11::X11Monitor> monitors;
    mutable std::mutex mutex;
    mutable std::unique_ptr<X11CaptureSource> connection;  // guarded by mutex; taken once
};

class X11SampleAdapter final : public SelfWritingSample<x11::X11Frame> {
public:
    using SelfWritingSample::SelfWritingSample;
    bool write_frame(const FrameDestination& destination) override {
        if (destination.width != static_cast<std::size_t>(frame_.width()) ||
            destination.height != static_cast<std::size_t>(frame_.height())) {
            return false;
        }
        const int stride = static_cast<int>(destination.width);
        return frame_.write({destination.luma, stride, destination.chroma, stride});
    }
};

class X11Stream final : public CaptureStream,
                        public x11::X11FrameSink,
                        public std::enable_shared_from_this<X11Stream> {
public:
    X11Stream(std::unique_ptr<X11CaptureSource> connection, x11::X11StreamConfig config,
              std::weak_ptr<CaptureStreamClient> client)
        : capture_(std::move(connection)), config_(std::move(config)), client_(std::move(client)) {}

    ~X11Stream() override {
        std::lock_guard lock(mutex_);
        capture_.reset();  // stops the capture thread
    }

    void start(Completion done) override {
        auto self = shared_from_this();
        later([self, done = std::move(done)] {
            X11Error error;
            bool ok = false;
            {
                std::lock_guard lock(self->mutex_);
                if (self->capture_ && !self->started_) {
                    self->started_ = true;
                    ok = self->capture_->start(self->config_, *self, &error);
                } else {
                    error = {x11::X11ErrorCode::GrabFailed, "capture already started"};
                }
            }
            done(ok ? nullptr : to_capture_error(error));
        });
    }

    void stop(Completion done) override {
        stop_later(shared_from_this(), mutex_, capture_, std::move(done));
    }

    std::string started_note() const override {
        std::lock_guard lock(mutex_);
        return capture_ && !capture_->exclusion_matched() ? " exclusion=unmatched" : "";
    }

    void frame_ready(x11::X11Frame& frame) override {
        std::shared_ptr<CaptureStreamClient> client = client_.lock();
        if (!client) return;
        X11SampleAdapter sample(frame);
        client->stream_sample(sample);
    }

    void stream_stopped(const X11Error& error) override {
        std::shared_ptr<CaptureStreamClient> client = client_.lock();
        if (client) client->stream_stopped(*to_capture_error(error));
    }

private:
    mutable std::mutex mutex_;  // serialises start and stop; never held by the capture thread
    std::unique_ptr<X11CaptureSource> capture_;  // guarded by mutex_
    bool started_ = false;                       // guarded by mutex_
    const x11::X11StreamConfig config_;
    const std::weak_ptr<CaptureStreamClient> client_;
};

class X11Source final : public CaptureSource {
public:
    void query_content(ContentCompletion done) override {
        later([done = std::move(done)] {
            X11Error error;
            auto connection = X11CaptureSource::connect(nullptr, &error);
            if (!connection) {
                done(nullptr, to_capture_error(error));
                return;
            }
            auto monitors = connection->monitors();
            if (!monitors) {
                done(nullptr, to_capture_error(
                                  {x11::X11ErrorCode::ConnectionLost, "X server connection lost"}));
                return;
            }
            auto native = std::make_shared<X11Content>();
            auto content = std::make_shared<CaptureContent>();
            for (const auto& monitor : *monitors) {
                content->displays.push_back({monitor.id, monitor.width, monitor.height});
            }
            for (const auto& app : connection->applications()) {
                content->applications.push_back({app.name, app.pid});
            }
            for (const auto& window : connection->windows()) {
                CaptureWindow listed;
                listed.window_id = window.id;
                if (window.pid != 0) listed.owner_process_id = window.pid;
                content->windows.push_back(listed);
            }
            native->display_name = connection->display_id();
            native->monitors = std::move(*monitors);
            native->connection = std::move(connection);
            content->native = native;
            done(std::move(content), nullptr);
        });
    }

    std::shared_ptr<CaptureStream> make_stream(const CaptureContent& content,
                                               const CaptureFilter& filter,
                                               const CaptureConfiguration& configuration,
                                               std::weak_ptr<CaptureStreamClient> client,
                                               CaptureErrorRef& error) override {
        const auto* native = static_cast<const X11Content*>(content.native.get());
        if (native == nullptr || filter.display >= native->monitors.size()) {
            error = to_capture_error({x11::X11ErrorCode::MonitorRemoved, "display not in content"});
            return nullptr;
        }
        x11::X11StreamConfig config;
        config.monitor = native->monitors[filter.display];
        config.width = static_cast<int>(configuration.width);
        config.height = static_cast<int>(configuration.height);
        config.maxWidth = configuration.maxWidth;
        config.maxHeight = configuration.maxHeight;
        config.fps = configuration.minimum_frame_interval_timescale;
        config.shows_cursor = configuration.shows_cursor;
        // Every window of the process is found by the process, those that appear later too,
        // whether or not the content showed any at the start.
        config.exclude_owner_pid = filter.excluded_process;

        auto open = [&native](CaptureErrorRef& open_error) {
            X11Error connect_error;
            auto connection =
                X11CaptureSource::connect(native->display_name.c_str(), &connect_error);
            if (!connection) open_error = to_capture_error(connect_error);
            return connection;
        };
        return stream_on_kept_connection<X11Stream>(native->mutex, native->connection, open,
                                                    std::move(config), std::move(client), error);
    }
};

}  // namespace

std::shared_ptr<CaptureSource> make_x11_source() {
    return std::make_shared<X11Source>();
}

}  // namespace zv
