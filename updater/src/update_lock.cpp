#include "update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "paths.h"

namespace zv::updater {
namespace {

bool same_file(int fd, const std::string& path) {
    struct stat by_fd, by_path;
    return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

constexpr const char* NOT_OURS = "not a regular file with one link";

// The longest journal read back; anything longer is not ours.
constexpr std::size_t MAX_JOURNAL = 4096;

}  // namespace

UpdateLock::Outcome UpdateLock::take(std::optional<IoError>& error) {
    if (fd_ >= 0) return Outcome::Held;
    // A holder that finishes removes the file while still holding it; whoever locked that file
    // in the meantime holds a lock nobody else can see and must start again with the new file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Non-blocking so that a FIFO or device at the name cannot hold the open; anything but a
        // regular file is then refused before it is used.
        const int fd = ::open(
            path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
        if (fd < 0) {
            const int err = errno;
            // A link (refused by O_NOFOLLOW) or a directory at the name.
            error = err == ELOOP || err == EMLINK || err == EISDIR ? IoError::other(NOT_OURS)
                                                                   : IoError::from_os(err);
            return Outcome::Failed;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            error = IoError::last_os_error();
            ::close(fd);
            return Outcome::Failed;
        }
        // A second name for the file would make the journal overwrite someone else's file.
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
            error = IoError::other(NOT_OURS);
            ::close(fd);
            return Outcome::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EINTR) continue;
            if (err == EWOULDBLOCK) return Outcome::Busy;
            error = IoError::from_os(err);
            return Outcome::Failed;
        }
        if (same_file(fd, path_)) {
            fd_ = fd;
            return Outcome::Held;
        }
        ::close(fd);
    }
    return Outcome::Busy;
}

std::string UpdateLock::journal() const {
    if (fd_ < 0) return {};
    std::string text(MAX_JOURNAL + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        got += std::size_t(n);
    }
    if (got > MAX_JOURNAL) return {};
    text.resize(got);
    return text;
}

std::optional<IoError> UpdateLock::record(const std::string& journal) {
    if (fd_ < 0) return IoError::other("lock not held");
    if (::ftruncate(fd_, 0) != 0) return IoError::last_os_error();
    std::size_t done = 0;
    while (done < journal.size()) {
        const ssize_t n = ::pwrite(fd_, journal.data() + done, journal.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return IoError::last_os_error();
        done += std::size_t(n);
    }
    if (::fsync(fd_) != 0) return IoError::last_os_error();
    // The file may be new: its name must be on disk too.
    const std::string dir = parent(path_).value_or("");
    const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return IoError::last_os_error();
    const int err = ::fsync(dir_fd) == 0 ? 0 : errno;
    ::close(dir_fd);
    if (err != 0 && err != EINVAL) return IoError::from_os(err);
    return std::nullopt;
}

void UpdateLock::release() {
    if (fd_ < 0) return;
    if (!keep_ && same_file(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace zv::updater
