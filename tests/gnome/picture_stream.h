// A bare PipeWire consumer of one mutter screen-cast stream, run on the test's thread: it counts
// the pictures that come (buffers with data) and lets the test ask for one as the capture
// library does.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace zv::gnometest {

class PictureStream {
public:
    // Connects to `node` (from PipeWireStreamAdded); false when PipeWire cannot be reached.
    bool connect(std::uint32_t node) {
        pw_init(nullptr, nullptr);
        loop_ = pw_loop_new(nullptr);
        if (loop_ == nullptr) return false;
        pw_loop_enter(loop_);
        context_ = pw_context_new(loop_, nullptr, 0);
        core_ = context_ ? pw_context_connect(context_, nullptr, 0) : nullptr;
        if (core_ == nullptr) return false;
        stream_ =
            pw_stream_new(core_, "zv-test", pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", nullptr));
        static const pw_stream_events EVENTS = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                if (param == nullptr || id != SPA_PARAM_Format) return;
                std::uint8_t storage[256];
                spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
                const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
                    &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                    SPA_PARAM_BUFFERS_dataType,
                    SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
                pw_stream_update_params(static_cast<PictureStream*>(data)->stream_, params, 1);
            };
            events.process = [](void* data) {
                auto* self = static_cast<PictureStream*>(data);
                while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
                    const spa_data& d = buffer->buffer->datas[0];
                    if (d.data != nullptr && d.chunk != nullptr && d.chunk->size > 0) {
                        ++self->pictures_;
                        self->last_ = std::chrono::steady_clock::now();
                    }
                    pw_stream_queue_buffer(self->stream_, buffer);
                }
            };
            return events;
        }();
        pw_stream_add_listener(stream_, &listener_, &EVENTS, this);
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_rectangle size = SPA_RECTANGLE(1280, 720), min = SPA_RECTANGLE(1, 1),
                            max = SPA_RECTANGLE(16384, 16384);
        const spa_fraction zero = SPA_FRACTION(0, 1), rate = SPA_FRACTION(30, 1),
                           top = SPA_FRACTION(1000, 1);
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min, &max),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&zero), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &zero, &top)))};
        return pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                                 static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                              PW_STREAM_FLAG_MAP_BUFFERS),
                                 params, 1) == 0;
    }

    ~PictureStream() {
        if (stream_) pw_stream_destroy(stream_);
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        if (loop_) {
            pw_loop_leave(loop_);
            pw_loop_destroy(loop_);
        }
    }

    // Runs the stream until `done()` holds (true) or `limit` passed (false).
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pw_loop_iterate(loop_, 20);
        }
        return true;
    }

    pw_stream* stream() const { return stream_; }
    std::uint64_t pictures() const { return pictures_; }
    std::chrono::steady_clock::time_point last_picture() const { return last_; }

private:
    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::uint64_t pictures_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace zv::gnometest
