// Whether a copied picture shows anything new. sway reports every output commit as wholly
// damaged, a still screen included, so only the bytes tell a change: copies alternate between
// two shared-memory pictures, and the one just copied is compared with the one last sent.
//
// Threads: one at a time (the capture thread).
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>

#include "capture_geometry.h"

namespace zv::wlroots {

// The layout of a shared-memory picture as the compositor offers it.
struct PictureLayout {
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool operator==(const PictureLayout&) const = default;
};

// One picture in a memory file the compositor copies into, kept while its layout stays the
// same. Without a wl_shm (tests) it is memory only and has no wl_buffer.
class ShmPicture {
public:
    ShmPicture() = default;
    ~ShmPicture() { release(); }
    ShmPicture(const ShmPicture&) = delete;
    ShmPicture& operator=(const ShmPicture&) = delete;

    // False when the memory file cannot be made.
    bool ensure(wl_shm* shm, const PictureLayout& layout);
    wl_buffer* buffer() const { return buffer_; }
    std::uint8_t* data() const { return data_; }
    const PictureLayout& layout() const { return layout_; }
    bool made() const { return data_ != nullptr; }
    XrgbImage image(bool y_inverted) const {
        return {data_, layout_.stride, layout_.width, layout_.height, y_inverted};
    }
    // Same layout and the same bytes.
    bool same_picture(const ShmPicture& other) const;

private:
    void release();

    wl_buffer* buffer_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    PictureLayout layout_;
};

class ChangeTracker {
public:
    // The picture the next copy goes into.
    ShmPicture& target() { return pictures_[current_]; }
    // The target differs from the last picture sent, or nothing was sent yet.
    bool changed() const;
    // The target was sent: it becomes the one compared with, and the other one the target.
    void sent();
    // A copy of `layout` must not wait for damage: nothing was sent yet, or the last picture
    // sent had another layout. The compositor may spend a mode change's damage on a copy of the
    // old size and then never answer one of the new size while the screen stays still.
    bool needs_whole_copy(const PictureLayout& layout) const;

private:
    ShmPicture pictures_[2];
    int current_ = 0;
    bool sentOne_ = false;  // the other picture holds the last one sent
};

}  // namespace zv::wlroots
