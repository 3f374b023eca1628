#include "shm_grab.h"

#include <libyuv/convert_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <zv/xcb_reply.h>

namespace zv::x11 {

std::optional<ScreenFormat> screen_format(const XcbConnection& connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return std::nullopt;
    const xcb_screen_t& screen = connection.screen();
    int bpp = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen.root_depth) bpp = it.data->bits_per_pixel;
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen.root_visual) continue;
            const xcb_visualtype_t& visual = *v.data;
            auto masks = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
                return visual.red_mask == r && visual.green_mask == g && visual.blue_mask == b;
            };
            if ((screen.root_depth == 24 || screen.root_depth == 32) && bpp == 32 &&
                masks(0xFF0000, 0xFF00, 0xFF)) {
                return ScreenFormat::Xrgb8888;
            }
            if (screen.root_depth == 16 && bpp == 16 && masks(0xF800, 0x7E0, 0x1F)) {
                return ScreenFormat::Rgb565;
            }
            if (screen.root_depth == 30 && bpp == 32 && masks(0x3FF00000, 0xFFC00, 0x3FF)) {
                return ScreenFormat::Xrgb2101010;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void widen_pixels(ScreenFormat format, const std::uint8_t* source, int source_stride,
                  std::uint8_t* argb, int argb_stride, int width, int rows) {
    switch (format) {
        case ScreenFormat::Xrgb8888:
            libyuv::ARGBCopy(source, source_stride, argb, argb_stride, width, rows);
            return;
        case ScreenFormat::Rgb565:
            libyuv::RGB565ToARGB(source, source_stride, argb, argb_stride, width, rows);
            return;
        case ScreenFormat::Xrgb2101010:
            libyuv::AR30ToARGB(source, source_stride, argb, argb_stride, width, rows);
            return;
    }
}

int RootGrab::native_stride(int width) const {
    // Z-pixmap rows are padded to 32 bits on every server this grab takes.
    const int bytes = format_ == ScreenFormat::Rgb565 ? width * 2 : width * 4;
    return (bytes + 3) & ~3;
}

ArgbImage RootGrab::as_argb(std::uint8_t* data) {
    const int width = pending_.width;
    const int height = pending_.height;
    if (format_ == ScreenFormat::Xrgb8888) return {data, width * 4, width, height};
    widened_.resize(static_cast<std::size_t>(width) * 4 * height);
    widen_pixels(format_, data, native_stride(width), widened_.data(), width * 4, width, height);
    return {widened_.data(), width * 4, width, height};
}

RootGrab::~RootGrab() {
    release();
}

void RootGrab::release() {
    const bool live = !connection_.lost();
    xcb_connection_t* c = connection_.get();
    if (gc_ != 0 && live) xcb_free_gc(c, gc_);
    if (pixmap_ != 0 && live) xcb_free_pixmap(c, pixmap_);
    if (segment_ != 0 && live) xcb_shm_detach(c, segment_);
    if (live) xcb_flush(c);
    gc_ = 0;
    pixmap_ = 0;
    segment_ = 0;
    pixmapRect_ = {};
    if (memory_ != nullptr) shmdt(memory_);
    memory_ = nullptr;
    bytes_ = 0;
}

bool RootGrab::ensure_segment(std::size_t bytes) {
    if (segment_ != 0 && bytes_ >= bytes) return true;
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t* c = connection_.get();
    const std::uint32_t segment = xcb_generate_id(c);
    auto error = own_reply(xcb_request_check(
        c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(id), 0)));
    // Marked for removal once both sides are attached: the segment goes with the last detach,
    // also when this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error || connection_.lost()) {
        shmdt(memory);
        return false;
    }
    segment_ = segment;
    memory_ = memory;
    bytes_ = bytes;
    return true;
}

bool RootGrab::ensure_pixmap(const PixelRect& rect) {
    if (pixmap_ != 0 && pixmapRect_ == rect) return true;
    const auto bytes = static_cast<std::size_t>(native_stride(rect.width)) * rect.height;
    if (pixmap_ != 0 || !ensure_segment(bytes)) {
        release();
        if (!ensure_segment(bytes)) return false;
    }
    xcb_connection_t* c = connection_.get();
    pixmap_ = xcb_generate_id(c);
    xcb_shm_create_pixmap(c, pixmap_, connection_.root(), static_cast<std::uint16_t>(rect.width),
                          static_cast<std::uint16_t>(rect.height), connection_.screen().root_depth,
                          segment_, 0);
    // Copies from the root must include what its children show, and report no exposures.
    gc_ = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(c, gc_, pixmap_, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    pixmapRect_ = rect;
    return true;
}

void RootGrab::send(const PixelRect& rect, const std::vector<PixelRect>& changed) {
    xcb_connection_t* c = connection_.get();
    pending_ = rect;
    if (incremental()) {
        const bool fresh = !(pixmap_ != 0 && pixmapRect_ == rect);
        if (ensure_pixmap(rect)) {
            mode_ = Pending::Pixmap;
            auto copy = [&](const PixelRect& part) {
                const PixelRect r = intersect(part, rect);
                if (r.empty()) return;
                xcb_copy_area(
                    c, connection_.root(), pixmap_, gc_, static_cast<std::int16_t>(r.x),
                    static_cast<std::int16_t>(r.y), static_cast<std::int16_t>(r.x - rect.x),
                    static_cast<std::int16_t>(r.y - rect.y), static_cast<std::uint16_t>(r.width),
                    static_cast<std::uint16_t>(r.height));
            };
            fetchedWhole_ = fresh;
            if (fresh) {
                copy(rect);
            } else {
                for (const auto& part : changed) copy(part);
            }
            // Copies have no reply: a round trip tells when they are done.
            syncCookie_ = xcb_get_input_focus(c);
            return;
        }
    }
    fetchedWhole_ = true;
    const auto bytes = static_cast<std::size_t>(native_stride(rect.width)) * rect.height;
    if (connection_.has_shm() && ensure_segment(bytes)) {
        mode_ = Pending::ShmImage;
        shmCookie_ = xcb_shm_get_image(
            c, connection_.root(), static_cast<std::int16_t>(rect.x),
            static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
            static_cast<std::uint16_t>(rect.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
        return;
    }
    mode_ = Pending::PlainImage;
    plainCookie_ = xcb_get_image(
        c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_.root(), static_cast<std::int16_t>(rect.x),
        static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
        static_cast<std::uint16_t>(rect.height), ~0u);
}

bool RootGrab::finish(ArgbImage* image) {
    xcb_connection_t* c = connection_.get();
    xcb_generic_error_t* raw_error = nullptr;
    const Pending mode = mode_;
    mode_ = Pending::None;
    switch (mode) {
        case Pending::None:
            return false;
        case Pending::Pixmap: {
            auto reply = own_reply(xcb_get_input_focus_reply(c, syncCookie_, &raw_error));
            auto error = own_reply(raw_error);
            if (!reply || error) {
                pixmapRect_ = {};  // what it holds is unknown: all of it next time
                return false;
            }
            *image = as_argb(static_cast<std::uint8_t*>(memory_));
            return true;
        }
        case Pending::ShmImage: {
            auto reply = own_reply(xcb_shm_get_image_reply(c, shmCookie_, &raw_error));
            auto error = own_reply(raw_error);
            if (!reply) return false;
            *image = as_argb(static_cast<std::uint8_t*>(memory_));
            return true;
        }
        case Pending::PlainImage:
            plainReply_.reset(xcb_get_image_reply(c, plainCookie_, &raw_error));
            (void)own_reply(raw_error);
            if (!plainReply_ || xcb_get_image_data_length(plainReply_.get()) <
                                    native_stride(pending_.width) * pending_.height) {
                return false;
            }
            *image = as_argb(xcb_get_image_data(plainReply_.get()));
            return true;
    }
    return false;
}

}  // namespace zv::x11
