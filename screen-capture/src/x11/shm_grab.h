// The picture of one root rectangle, kept up to date. With shared pixmaps the server copies
// only the parts that changed straight into memory we share with it (no copy through the
// socket, none of the unchanged screen); without them, the whole rectangle is fetched each
// time through a shared-memory GetImage, or through the socket for a remote server. A screen
// of another pixel format than B,G,R,X words is widened into such words after each grab.
//
// Threads: the capture thread only. Lifetime: frees the segment and pixmap on destruction.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <zv/xcb_reply.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "pixels.h"
#include "x11_connection.h"

namespace zv::x11 {

// The root's pixels as they lie in memory (least significant byte first).
enum class ScreenFormat {
    Xrgb8888,     // depth 24 or 32: B,G,R,X bytes, what the rest of the capture works on
    Rgb565,       // depth 16: 5 bits of red (high), 6 of green, 5 of blue in 16 bits
    Xrgb2101010,  // depth 30: 10 bits each in 32, red high
};

// The root's format, or none when the grab cannot convert it (8 bits and other depths,
// most significant byte first, other channel orders).
std::optional<ScreenFormat> screen_format(const XcbConnection& connection);

// Widens `rows` rows of `width` pixels of `format` into B,G,R,X words.
void widen_pixels(ScreenFormat format, const std::uint8_t* source, int source_stride,
                  std::uint8_t* argb, int argb_stride, int width, int rows);

class RootGrab {
public:
    RootGrab(const XcbConnection& connection, ScreenFormat format)
        : connection_(connection), format_(format) {}
    ~RootGrab();
    RootGrab(const RootGrab&) = delete;
    RootGrab& operator=(const RootGrab&) = delete;

    // True when only changed parts need fetching (send's `changed` is used).
    bool incremental() const { return connection_.has_shm_pixmaps(); }
    // Asks for the picture of `rect` (root coordinates); of it, only `changed` (root
    // coordinates) when incremental and the rectangle is the one of the last time. Requests
    // sent after this one are answered after it, so they travel along.
    void send(const PixelRect& rect, const std::vector<PixelRect>& changed);
    // The picture, 32 bits per pixel, valid and unchanged until the next send. false when the
    // server refused or the connection broke.
    bool finish(ArgbImage* image);
    // Whether the last picture was fetched whole (all of it may differ from the one before).
    bool fetched_whole() const { return fetchedWhole_; }
    // Whether the picture keeps what was drawn into it (black, the pointer put back) wherever
    // the last grab fetched nothing: the memory the server copies into, not a widened copy.
    bool keeps_drawing() const { return !fetchedWhole_ && format_ == ScreenFormat::Xrgb8888; }

private:
    bool ensure_segment(std::size_t bytes);
    bool ensure_pixmap(const PixelRect& rect);
    void release();
    // Bytes of one row of `width` pixels in the server's image format.
    int native_stride(int width) const;
    // The picture at `data` as the rest of the capture takes it.
    ArgbImage as_argb(std::uint8_t* data);

    const XcbConnection& connection_;
    const ScreenFormat format_;
    std::vector<std::uint8_t> widened_;  // the picture in B,G,R,X words, for other formats
    std::uint32_t segment_ = 0;          // X id of the attached segment, 0 none
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
    xcb_pixmap_t pixmap_ = 0;  // shared pixmap over the segment (incremental mode)
    xcb_gcontext_t gc_ = 0;
    PixelRect pixmapRect_;  // what the pixmap holds
    PixelRect pending_;
    enum class Pending { None, Pixmap, ShmImage, PlainImage } mode_ = Pending::None;
    bool fetchedWhole_ = true;
    xcb_get_input_focus_cookie_t syncCookie_{};
    xcb_shm_get_image_cookie_t shmCookie_{};
    xcb_get_image_cookie_t plainCookie_{};
    XcbReply<xcb_get_image_reply_t> plainReply_;
};

}  // namespace zv::x11
