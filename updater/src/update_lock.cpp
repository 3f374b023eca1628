#include "update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace zv::updater {
namespace {

bool same_file(int fd, const std::string& path) {
    struct stat by_fd, by_path;
    return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

UpdateLock::Outcome UpdateLock::take(std::optional<IoError>& error) {
    if (fd_ >= 0) return Outcome::held;
    // A holder that finishes removes the file while still holding it; whoever locked that file
    // in the meantime holds a lock nobody else can see and must start again with the new file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = IoError::last_os_error();
            return Outcome::failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EINTR) continue;
            if (err == EWOULDBLOCK) return Outcome::busy;
            error = IoError::from_os(err);
            return Outcome::failed;
        }
        if (same_file(fd, path_)) {
            fd_ = fd;
            return Outcome::held;
        }
        ::close(fd);
    }
    return Outcome::busy;
}

void UpdateLock::release() {
    if (fd_ < 0) return;
    if (same_file(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace zv::updater
