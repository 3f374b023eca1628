// The picture of one root rectangle, kept up to date. With shared pixmaps the server copies
// only the parts that changed straight into memory we share with it (no copy through the
// socket, none of the unchanged screen); without them, the whole rectangle is fetched each
// time through a shared-memory GetImage, or through the socket for a remote server.
//
// Threads: the capture thread only. Lifetime: frees the segment and pixmap on destruction.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <zv/xcb_reply.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pixels.h"
#include "x11_connection.h"

namespace zv::x11 {

class RootGrab {
public:
    explicit RootGrab(const XcbConnection& connection) : connection_(connection) {}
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

private:
    bool ensure_segment(std::size_t bytes);
    bool ensure_pixmap(const PixelRect& rect);
    void release();

    const XcbConnection& connection_;
    std::uint32_t segment_ = 0;  // X id of the attached segment, 0 none
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
    xcb_pixmap_t pixmap_ = 0;  // shared pixmap over the segment (incremental mode)
    xcb_gcontext_t gc_ = 0;
    PixelRect pixmapRect_;  // what the pixmap holds
    PixelRect pending_;
    enum class Pending { none, pixmap, shmImage, plainImage } mode_ = Pending::none;
    bool fetchedWhole_ = true;
    xcb_get_input_focus_cookie_t syncCookie_{};
    xcb_shm_get_image_cookie_t shmCookie_{};
    xcb_get_image_cookie_t plainCookie_{};
    XcbReply<xcb_get_image_reply_t> plainReply_;
};

}  // namespace zv::x11
