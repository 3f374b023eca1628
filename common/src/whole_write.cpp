#include "zv/whole_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zv {

int write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return EIO;  // a write that accepts nothing would loop for ever
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd waiter{fd, POLLOUT, 0};
            if (::poll(&waiter, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        return errno;
    }
    return 0;
}

}  // namespace zv
