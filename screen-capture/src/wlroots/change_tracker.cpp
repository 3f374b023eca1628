#include "change_tracker.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace zv::wlroots {

bool ShmPicture::ensure(wl_shm* shm, const PictureLayout& layout) {
    if (made() && layout == layout_ && (shm == nullptr || buffer_ != nullptr)) return true;
    release();
    const std::size_t size =
        static_cast<std::size_t>(layout.stride) * static_cast<std::size_t>(layout.height);
    const int fd = ::memfd_create("zv-screencopy", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return false;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    if (shm != nullptr) {
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
        buffer_ = wl_shm_pool_create_buffer(pool, 0, layout.width, layout.height, layout.stride,
                                            layout.format);
        wl_shm_pool_destroy(pool);
    }
    ::close(fd);
    data_ = static_cast<std::uint8_t*>(data);
    size_ = size;
    layout_ = layout;
    return true;
}

bool ShmPicture::same_picture(const ShmPicture& other) const {
    return made() && other.made() && layout_ == other.layout_ &&
           std::memcmp(data_, other.data_, size_) == 0;
}

void ShmPicture::release() {
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
    if (data_ != nullptr) ::munmap(data_, size_);
    buffer_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    layout_ = {};
}

bool ChangeTracker::changed() const {
    return !sentOne_ || !pictures_[current_].same_picture(pictures_[1 - current_]);
}

bool ChangeTracker::needs_whole_copy(const PictureLayout& layout) const {
    return !sentOne_ || !(pictures_[1 - current_].layout() == layout);
}

void ChangeTracker::sent() {
    sentOne_ = true;
    current_ = 1 - current_;
}

}  // namespace zv::wlroots
