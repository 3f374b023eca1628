#include "zv/open_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zv {

int open_log_for_append(const char* path, mode_t mode) {
    // O_NONBLOCK makes the open of a FIFO without a reader fail with ENXIO instead of waiting;
    // writes then go back to blocking, which the line sinks' own threads absorb.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace zv
