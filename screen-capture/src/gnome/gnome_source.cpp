// The GNOME capture source behind the library's capture-source interface: displays from
// mutter's monitor list, one screen-cast session per stream recording the display's monitor,
// its PipeWire stream read into shared-memory buffers on a capture thread, each picture
// converted straight into the library's frame buffer. mutter sends a picture when a consumer's
// stream starts and then only when the screen changed; should that first picture not come, the
// stream asks for it again (picture_request.h), waiting longer after each ask. mutter 43 tells
// nothing about which process shows which window, so nothing is excluded and the started line
// says so. The stream stops on its own when the session ends, mutter leaves the bus or PipeWire
// drops the stream (domain "zv.capture.gnome").
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/raw.h>
#include <spa/utils/result.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "capture_geometry.h"
#include "capture_source.h"
#include "mutter_session.h"
#include "picture_request.h"
#include "source_support.h"

namespace zv {
namespace {

constexpr const char* GNOME_ERROR_DOMAIN = "zv.capture.gnome";
enum class GnomeErrorCode : std::int64_t {
    CannotConnect = 1,   // no session bus, or no mutter on it
    SessionRefused = 2,  // mutter refused the screen-cast session
    MonitorRemoved = 3,  // the display's monitor is gone
    SessionEnded = 4,    // mutter ended the session or left the bus
    PipewireFailed = 5,  // PipeWire could not be reached or dropped the stream
    Internal = 6,
};

CaptureErrorRef gnome_error(GnomeErrorCode code, const std::string& message) {
    return make_source_error(GNOME_ERROR_DOMAIN, static_cast<std::int64_t>(code), message);
}

// How long a streaming stream waits for its first picture before it asks for it; each further
// ask waits twice as long as the one before, up to the longest wait, so that a slow mutter has
// the time to answer before the next ask starts the stream again.
constexpr std::chrono::milliseconds FIRST_PICTURE_WAIT{100};
constexpr std::chrono::milliseconds LONGEST_PICTURE_WAIT{1600};
// The capture thread looks at the bus this often while PipeWire is quiet.
constexpr int LOOP_STEP_MS = 20;

// Display ids: one per connector, in the order this process first saw them.
std::uint32_t display_id_of(const std::string& connector) {
    static std::mutex MUTEX;
    static std::map<std::string, std::uint32_t> IDS;
    std::lock_guard lock(MUTEX);
    const auto found = IDS.find(connector);
    if (found != IDS.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(IDS.size() + 1);
    IDS.emplace(connector, id);
    return id;
}

struct GnomeContent {
    std::vector<mutter::Monitor> monitors;
};

struct StreamConfig {
    std::string connector;
    int width = 0;  // the frame size, even
    int height = 0;
    int fps = 1;
    bool shows_cursor = true;
};

void pipewire_once() {
    static std::once_flag ONCE;
    std::call_once(ONCE, [] { pw_init(nullptr, nullptr); });
}

class PictureSample final : public CaptureSample {
public:
    PictureSample(const wlroots::XrgbImage& image, int width, int height, double timestamp,
                  wlroots::ConversionScratch& scratch)
        : image_(image), width_(width), height_(height), timestamp_(timestamp), scratch_(scratch) {}
    CaptureFrameStatus status() const override { return CaptureFrameStatus::Complete; }
    double timestamp() const override { return timestamp_; }
    bool open_image(FrameImage& image) override {
        image = {};
        image.width = static_cast<std::size_t>(width_);
        image.height = static_cast<std::size_t>(height_);
        image.writes_itself = true;
        return true;
    }
    void close_image() override {}
    bool write_frame(const FrameDestination& destination) override {
        // mutter's stream comes upright: no output transform to undo.
        wlroots::convert_to_nv12(
            image_, 0,
            {destination.luma, destination.chroma, static_cast<int>(destination.width),
             static_cast<int>(destination.height)},
            scratch_);
        return true;
    }

private:
    const wlroots::XrgbImage& image_;
    const int width_;
    const int height_;
    const double timestamp_;
    wlroots::ConversionScratch& scratch_;
};

// The capture thread's state: the bus, the session, PipeWire's loop and stream. Made and used
// on the capture thread only, except `stopping`.
class Capture {
public:
    Capture(StreamConfig config, std::weak_ptr<CaptureStreamClient> client)
        : config_(std::move(config)), client_(std::move(client)) {}

    // On the capture thread: runs until stopped or the stream ends. `started` is called once,
    // with null when the stream runs.
    void run(const std::function<void(CaptureErrorRef)>& started) {
        CaptureErrorRef error = open();
        if (error) {
            close();
            started(error);
            return;
        }
        started(nullptr);
        std::chrono::steady_clock::time_point asked{};  // since when the first picture is awaited
        std::chrono::milliseconds wait = FIRST_PICTURE_WAIT;
        while (!stopping_.load()) {
            const int r = pw_loop_iterate(loop_, LOOP_STEP_MS);
            if (r < 0 && r != -EINTR) {
                end(gnome_error(GnomeErrorCode::PipewireFailed, "the PipeWire loop failed"));
                break;
            }
            if (failed_) {
                end(gnome_error(GnomeErrorCode::PipewireFailed, failure_));
                break;
            }
            if (!session_->poll()) {
                end(gnome_error(GnomeErrorCode::SessionEnded,
                                "mutter ended the screen-cast session"));
                break;
            }
            if (frames_ == 0 && streaming_) {
                const auto now = std::chrono::steady_clock::now();
                if (asked == std::chrono::steady_clock::time_point{}) {
                    asked = now;
                } else if (now - asked >= wait) {
                    asked = now;
                    wait = std::min(wait * 2, LONGEST_PICTURE_WAIT);
                    gnome::request_picture(stream_);
                }
            }
        }
        close();
    }

    void request_stop() { stopping_.store(true); }

private:
    CaptureErrorRef open() {
        std::string text;
        bus_ = mutter::open_bus("", text);
        if (!bus_) return gnome_error(GnomeErrorCode::CannotConnect, text);
        const std::uint32_t cursor_mode = config_.shows_cursor ? 1 : 0;
        session_ = mutter::Session::start(bus_.get(), {config_.connector}, cursor_mode, true, text);
        if (!session_) return gnome_error(GnomeErrorCode::SessionRefused, text);
        pipewire_once();
        loop_ = pw_loop_new(nullptr);
        if (loop_ == nullptr) return gnome_error(GnomeErrorCode::Internal, "pw_loop_new failed");
        pw_loop_enter(loop_);
        context_ = pw_context_new(loop_, nullptr, 0);
        if (context_ == nullptr)
            return gnome_error(GnomeErrorCode::Internal, "pw_context_new failed");
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ == nullptr)
            return gnome_error(GnomeErrorCode::PipewireFailed, "cannot connect to PipeWire");
        stream_ = pw_stream_new(core_, "zv-capture",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (stream_ == nullptr)
            return gnome_error(GnomeErrorCode::Internal, "pw_stream_new failed");
        static const pw_stream_events EVENTS = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                      const char* error) {
                static_cast<Capture*>(data)->state_changed(state, error);
            };
            events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                static_cast<Capture*>(data)->param_changed(id, param);
            };
            events.process = [](void* data) { static_cast<Capture*>(data)->process(); };
            return events;
        }();
        pw_stream_add_listener(stream_, &listener_, &EVENTS, this);

        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_rectangle min_size = SPA_RECTANGLE(1, 1);
        const spa_rectangle max_size = SPA_RECTANGLE(16384, 16384);
        const spa_rectangle size = SPA_RECTANGLE(1280, 720);
        const spa_fraction rate = SPA_FRACTION(std::uint32_t(config_.fps), 1);
        const spa_fraction no_rate = SPA_FRACTION(0, 1);
        const spa_fraction max_rate = SPA_FRACTION(1000, 1);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min_size, &max_size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&no_rate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &no_rate, &max_rate)));
        const int r = pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, session_->streams().front().node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
        if (r < 0) {
            return gnome_error(GnomeErrorCode::PipewireFailed,
                               std::string("pw_stream_connect: ") + spa_strerror(r));
        }
        return nullptr;
    }

    void close() {
        if (stream_) pw_stream_destroy(stream_);
        stream_ = nullptr;
        if (core_) pw_core_disconnect(core_);
        core_ = nullptr;
        if (context_) pw_context_destroy(context_);
        context_ = nullptr;
        if (loop_) {
            pw_loop_leave(loop_);
            pw_loop_destroy(loop_);
        }
        loop_ = nullptr;
        session_.reset();
        bus_.reset();
    }

    void end(CaptureErrorRef error) {
        if (stopping_.load()) return;
        if (std::shared_ptr<CaptureStreamClient> client = client_.lock())
            client->stream_stopped(*error);
    }

    void state_changed(pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_STREAMING) streaming_ = true;
        if (state == PW_STREAM_STATE_ERROR ||
            (state == PW_STREAM_STATE_UNCONNECTED && streaming_)) {
            failed_ = true;
            failure_ = std::string("PipeWire stream ended: ") + (error ? error : "unconnected");
        }
    }

    void param_changed(std::uint32_t id, const spa_pod* param) {
        if (param == nullptr || id != SPA_PARAM_Format) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        picture_width_ = int(info.size.width);
        picture_height_ = int(info.size.height);
        // Shared memory only: there is no GPU to import a DMA buffer here.
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(stream_, params, 1);
    }

    void process() {
        pw_buffer* newest = nullptr;
        // Only the newest picture matters.
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
            if (newest) pw_stream_queue_buffer(stream_, newest);
            newest = b;
        }
        if (newest == nullptr) return;
        spa_buffer* buffer = newest->buffer;
        const spa_data& data = buffer->datas[0];
        if (data.data != nullptr && data.chunk != nullptr && data.chunk->size > 0 &&
            picture_width_ > 0 && picture_height_ > 0 && !stopping_.load()) {
            wlroots::XrgbImage image;
            image.data = static_cast<std::uint8_t*>(data.data) + data.chunk->offset;
            image.stride = data.chunk->stride > 0 ? data.chunk->stride : picture_width_ * 4;
            image.width = picture_width_;
            image.height = picture_height_;
            ++frames_;
            if (std::shared_ptr<CaptureStreamClient> client = client_.lock()) {
                const double now = std::chrono::duration<double>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
                PictureSample sample(image, config_.width, config_.height, now, scratch_);
                client->stream_sample(sample);
            }
        }
        pw_stream_queue_buffer(stream_, newest);
    }

    const StreamConfig config_;
    const std::weak_ptr<CaptureStreamClient> client_;
    std::atomic<bool> stopping_{false};
    mutter::BusPtr bus_;
    std::unique_ptr<mutter::Session> session_;
    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    int picture_width_ = 0;
    int picture_height_ = 0;
    bool streaming_ = false;
    bool failed_ = false;
    std::string failure_;
    std::uint64_t frames_ = 0;
    wlroots::ConversionScratch scratch_;
};

class GnomeStream final : public CaptureStream, public std::enable_shared_from_this<GnomeStream> {
public:
    GnomeStream(StreamConfig config, std::weak_ptr<CaptureStreamClient> client)
        : config_(std::move(config)), client_(std::move(client)) {}

    ~GnomeStream() override { halt(); }

    void start(Completion done) override {
        std::lock_guard lock(mutex_);
        if (capture_) {
            later([done = std::move(done)] {
                done(gnome_error(GnomeErrorCode::Internal, "capture already started"));
            });
            return;
        }
        capture_ = std::make_shared<Capture>(config_, client_);
        // The completion runs on the capture thread once the stream runs or failed to.
        thread_ = std::thread([capture = capture_, done = std::move(done)] {
            capture->run([&](CaptureErrorRef error) { done(std::move(error)); });
        });
    }

    void stop(Completion done) override {
        auto self = shared_from_this();
        {
            std::lock_guard lock(mutex_);
            if (capture_) capture_->request_stop();
        }
        later([self, done = std::move(done)] {
            done(nullptr);
            self->halt();
        });
    }

    std::string started_note() const override { return " exclusion=unmatched"; }

private:
    void halt() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            if (capture_) capture_->request_stop();
            thread = std::move(thread_);
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    const StreamConfig config_;
    const std::weak_ptr<CaptureStreamClient> client_;
    std::mutex mutex_;
    std::shared_ptr<Capture> capture_;  // guarded by mutex_
    std::thread thread_;                // guarded by mutex_
};

class GnomeSource final : public CaptureSource {
public:
    void query_content(ContentCompletion done) override {
        later([done = std::move(done)] {
            std::string text;
            mutter::BusPtr bus = mutter::open_bus("", text);
            std::vector<mutter::Monitor> monitors;
            if (bus) monitors = mutter::current_monitors(bus.get(), text);
            if (monitors.empty()) {
                done(nullptr, gnome_error(GnomeErrorCode::CannotConnect,
                                          text.empty() ? "mutter lists no monitor" : text));
                return;
            }
            auto native = std::make_shared<GnomeContent>();
            auto content = std::make_shared<CaptureContent>();
            for (const mutter::Monitor& monitor : monitors) {
                content->displays.push_back(
                    {display_id_of(monitor.connector), monitor.pixel_width, monitor.pixel_height});
            }
            native->monitors = std::move(monitors);
            content->native = native;
            done(std::move(content), nullptr);
        });
    }

    std::shared_ptr<CaptureStream> make_stream(const CaptureContent& content,
                                               const CaptureFilter& filter,
                                               const CaptureConfiguration& configuration,
                                               std::weak_ptr<CaptureStreamClient> client,
                                               CaptureErrorRef& error) override {
        const auto* native = static_cast<const GnomeContent*>(content.native.get());
        if (native == nullptr || filter.display >= native->monitors.size()) {
            error = gnome_error(GnomeErrorCode::MonitorRemoved, "display not in content");
            return nullptr;
        }
        StreamConfig config;
        config.connector = native->monitors[filter.display].connector;
        config.width = static_cast<int>(configuration.width);
        config.height = static_cast<int>(configuration.height);
        config.fps = std::max(1, configuration.minimum_frame_interval_timescale);
        config.shows_cursor = configuration.shows_cursor;
        return std::make_shared<GnomeStream>(std::move(config), std::move(client));
    }
};

}  // namespace

std::shared_ptr<CaptureSource> make_gnome_source() {
    return std::make_shared<GnomeSource>();
}

}  // namespace zv
