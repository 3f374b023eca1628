// The picture of one root rectangle: through a shared-memory segment when the server is local
// (no copy through the socket), else through an ordinary GetImage.
//
// Threads: the capture thread only. Lifetime: detaches and frees the segment on destruction.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pixels.h"
#include "x11_connection.h"

namespace zv::x11 {

class RootGrab {
public:
    explicit RootGrab(const XcbConnection& connection) : connection_(connection) {}
    ~RootGrab();
    RootGrab(const RootGrab&) = delete;
    RootGrab& operator=(const RootGrab&) = delete;

    // Picture of `rect` of the root, 32 bits per pixel, valid until the next grab. false when
    // the server refused (then `error_text` says why) or the connection broke.
    bool grab(const PixelRect& rect, ArgbImage* image);
    // Sends the request alone, so that other requests can travel with it; finish() then waits.
    void send(const PixelRect& rect);
    bool finish(ArgbImage* image);
    const char* error_text() const { return errorText_; }

private:
    bool ensure_segment(std::size_t bytes);
    void release_segment();

    const XcbConnection& connection_;
    std::uint32_t segment_ = 0;  // X id of the attached segment, 0 none
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
    PixelRect pending_;
    bool pendingShm_ = false;
    xcb_shm_get_image_cookie_t shmCookie_{};
    xcb_get_image_cookie_t plainCookie_{};
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> plainReply_{nullptr, &std::free};
    const char* errorText_ = "";
};

}  // namespace zv::x11
