// The wlroots capture source behind the library's capture-source interface: displays from
// wl_output and xdg_output, applications and windows from sway's window tree where there is
// one, streams over screencopy, frames written straight into the library's frame buffer, stops
// reported with this source's own error domain.
#include <fstream>
#include <mutex>
#include <set>

#include "capture_source.h"
#include "screencopy_stream.h"
#include "source_support.h"
#include "sway_tree.h"
#include "wayland_display.h"

namespace zv {
namespace {

using wlroots::WlrootsError;
using wlroots::WlrootsErrorCode;

CaptureErrorRef to_capture_error(const WlrootsError& error) {
    return make_source_error(wlroots::WLROOTS_ERROR_DOMAIN, static_cast<std::int64_t>(error.code),
                             error.message);
}

std::string process_name(std::int32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// What one content query saw, and the connection it saw it on, handed to the stream made
// from it.
struct WlrootsContent {
    std::vector<wlroots::WaylandOutput> outputs;
    std::string sway_socket;
    mutable std::mutex mutex;
    mutable std::unique_ptr<wlroots::WaylandDisplay> display;  // guarded by mutex; taken once
};

class ScreencopySampleAdapter final : public SelfWritingSample<wlroots::ScreencopyFrame> {
public:
    using SelfWritingSample::SelfWritingSample;
    bool write_frame(const FrameDestination& destination) override {
        return frame_.write({destination.luma, destination.chroma,
                             static_cast<int>(destination.width),
                             static_cast<int>(destination.height)});
    }
};

class WlrootsStream final : public CaptureStream,
                            public wlroots::ScreencopySink,
                            public std::enable_shared_from_this<WlrootsStream> {
public:
    WlrootsStream(std::unique_ptr<wlroots::WaylandDisplay> display,
                  wlroots::ScreencopyConfig config, std::weak_ptr<CaptureStreamClient> client)
        : display_(std::move(display)), config_(std::move(config)), client_(std::move(client)) {}

    ~WlrootsStream() override {
        std::lock_guard lock(mutex_);
        capture_.reset();  // stops the capture thread
    }

    void start(Completion done) override {
        auto self = shared_from_this();
        later([self, done = std::move(done)] {
            WlrootsError error{WlrootsErrorCode::Internal, "capture already started"};
            bool ok = false;
            {
                std::lock_guard lock(self->mutex_);
                if (self->display_ && !self->capture_) {
                    self->capture_ = wlroots::ScreencopyStream::start(std::move(self->display_),
                                                                      self->config_, *self, &error);
                    ok = self->capture_ != nullptr;
                }
            }
            done(ok ? nullptr : to_capture_error(error));
        });
    }

    void stop(Completion done) override {
        stop_later(shared_from_this(), mutex_, capture_, std::move(done));
    }

    // Without sway's window tree no window can be told by its process. With it, only the
    // process's windows and their title bars are known: sway tells no client where another
    // client's popups (menus, tooltips) and layer-shell surfaces (bars, docks, notifications)
    // are, nor whose they are, so those are captured.
    std::string started_note() const override {
        if (config_.sway_socket.empty()) {
            return " nothing excluded: this compositor does not tell which process shows which "
                   "window";
        }
        return config_.excludePID ? " exclusion=partial" : "";
    }

    void frame_ready(wlroots::ScreencopyFrame& frame) override {
        std::shared_ptr<CaptureStreamClient> client = client_.lock();
        if (!client) return;
        ScreencopySampleAdapter sample(frame);
        client->stream_sample(sample);
    }

    void stream_stopped(const WlrootsError& error) override {
        std::shared_ptr<CaptureStreamClient> client = client_.lock();
        if (client) client->stream_stopped(*to_capture_error(error));
    }

private:
    std::mutex mutex_;  // serialises start and stop; never held by the capture thread
    std::unique_ptr<wlroots::WaylandDisplay> display_;     // guarded by mutex_; until start
    std::unique_ptr<wlroots::ScreencopyStream> capture_;  // guarded by mutex_
    const wlroots::ScreencopyConfig config_;
    const std::weak_ptr<CaptureStreamClient> client_;
};

class WlrootsSource final : public CaptureSource {
public:
    void query_content(ContentCompletion done) override {
        later([done = std::move(done)] {
            WlrootsError error;
            auto display = wlroots::WaylandDisplay::open(nullptr, &error);
            if (!display) {
                done(nullptr, to_capture_error(error));
                return;
            }
            auto native = std::make_shared<WlrootsContent>();
            auto content = std::make_shared<CaptureContent>();
            native->outputs = display->outputs();
            for (const auto& output : native->outputs) {
                content->displays.push_back({output.id, output.pixel_width, output.pixel_height});
            }
            // Only sway tells which process shows which window; its windows on every output.
            std::optional<std::vector<wlroots::SwayWindow>> windows;
            if (auto ipc = wlroots::SwayIpc::connect_from_environment()) windows = ipc->windows();
            if (windows) {
                native->sway_socket = std::getenv("SWAYSOCK");
                std::set<std::int32_t> seen;
                for (const auto& window : *windows) {
                    if (window.pid > 0 && seen.insert(window.pid).second) {
                        std::string name = process_name(window.pid);
                        content->applications.push_back(
                            {name.empty() ? window.app_name : name, window.pid});
                    }
                    CaptureWindow listed;
                    listed.window_id = static_cast<std::uint32_t>(window.id);
                    if (window.pid > 0) listed.owner_process_id = window.pid;
                    content->windows.push_back(listed);
                }
            }
            native->display = std::move(display);
            content->native = native;
            done(std::move(content), nullptr);
        });
    }

    std::shared_ptr<CaptureStream> make_stream(const CaptureContent& content,
                                               const CaptureFilter& filter,
                                               const CaptureConfiguration& configuration,
                                               std::weak_ptr<CaptureStreamClient> client,
                                               CaptureErrorRef& error) override {
        const auto* native = static_cast<const WlrootsContent*>(content.native.get());
        if (native == nullptr || filter.display >= native->outputs.size()) {
            error = to_capture_error({WlrootsErrorCode::OutputRemoved, "display not in content"});
            return nullptr;
        }
        wlroots::ScreencopyConfig config;
        config.output_name = native->outputs[filter.display].name;
        const wlroots::WaylandOutput& output = native->outputs[filter.display];
        config.width = static_cast<int>(configuration.width);
        config.height = static_cast<int>(configuration.height);
        config.picture_width = output.pixel_width;
        config.picture_height = output.pixel_height;
        config.maxWidth = configuration.maxWidth;
        config.maxHeight = configuration.maxHeight;
        config.fps = configuration.minimum_frame_interval_timescale;
        config.shows_cursor = configuration.shows_cursor;
        config.sway_socket = native->sway_socket;
        // Every window of the process is found by the process, those that appear later too,
        // whether or not the content showed any at the start (sway only).
        if (!config.sway_socket.empty()) config.excludePID = filter.excluded_process;

        auto open = [](CaptureErrorRef& open_error) {
            WlrootsError connect_error;
            auto display = wlroots::WaylandDisplay::open(nullptr, &connect_error);
            if (!display) open_error = to_capture_error(connect_error);
            return display;
        };
        return stream_on_kept_connection<WlrootsStream>(
            native->mutex, native->display, open, std::move(config), std::move(client), error);
    }
};

}  // namespace

std::shared_ptr<CaptureSource> make_wlroots_source() {
    return std::make_shared<WlrootsSource>();
}

}  // namespace zv
