#include "shm_grab.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace zv::x11 {

RootGrab::~RootGrab() {
    release_segment();
}

void RootGrab::release_segment() {
    if (segment_ != 0) {
        if (!connection_.lost()) xcb_shm_detach(connection_.get(), segment_);
        segment_ = 0;
    }
    if (memory_ != nullptr) {
        shmdt(memory_);
        memory_ = nullptr;
    }
    bytes_ = 0;
}

bool RootGrab::ensure_segment(std::size_t bytes) {
    if (segment_ != 0 && bytes_ >= bytes) return true;
    release_segment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t* c = connection_.get();
    const std::uint32_t segment = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(id), 0));
    // Marked for removal once both sides are attached: the segment goes with the last detach,
    // also when this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr || connection_.lost()) {
        std::free(error);
        shmdt(memory);
        return false;
    }
    segment_ = segment;
    memory_ = memory;
    bytes_ = bytes;
    return true;
}

void RootGrab::send(const PixelRect& rect) {
    pending_ = rect;
    xcb_connection_t* c = connection_.get();
    const auto bytes = static_cast<std::size_t>(rect.width) * rect.height * 4;
    pendingShm_ = connection_.has_shm() && ensure_segment(bytes);
    if (pendingShm_) {
        shmCookie_ = xcb_shm_get_image(c, connection_.root(), static_cast<std::int16_t>(rect.x),
                                       static_cast<std::int16_t>(rect.y),
                                       static_cast<std::uint16_t>(rect.width),
                                       static_cast<std::uint16_t>(rect.height), ~0u,
                                       XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
    } else {
        plainCookie_ = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_.root(),
                                     static_cast<std::int16_t>(rect.x),
                                     static_cast<std::int16_t>(rect.y),
                                     static_cast<std::uint16_t>(rect.width),
                                     static_cast<std::uint16_t>(rect.height), ~0u);
    }
}

bool RootGrab::finish(ArgbImage* image) {
    xcb_connection_t* c = connection_.get();
    xcb_generic_error_t* error = nullptr;
    if (pendingShm_) {
        auto* reply = xcb_shm_get_image_reply(c, shmCookie_, &error);
        const bool ok = reply != nullptr;
        std::free(reply);
        std::free(error);
        if (!ok) {
            errorText_ = "X server refused the screen image";
            return false;
        }
        *image = {static_cast<std::uint8_t*>(memory_), pending_.width * 4, pending_.width,
                  pending_.height};
        return true;
    }
    plainReply_.reset(xcb_get_image_reply(c, plainCookie_, &error));
    std::free(error);
    if (!plainReply_ || xcb_get_image_data_length(plainReply_.get()) <
                            pending_.width * pending_.height * 4) {
        errorText_ = "X server refused the screen image";
        return false;
    }
    *image = {xcb_get_image_data(plainReply_.get()), pending_.width * 4, pending_.width,
              pending_.height};
    return true;
}

bool RootGrab::grab(const PixelRect& rect, ArgbImage* image) {
    send(rect);
    return finish(image);
}

}  // namespace zv::x11
