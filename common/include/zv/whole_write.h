// Writing a whole buffer to a descriptor, whatever the descriptor's mode.
#pragma once

#include <cstddef>

namespace zv {

// Writes all `size` bytes. Partial and interrupted writes are retried; a descriptor in
// non-blocking mode that is full (EAGAIN) is waited on with poll() until it takes more. Returns 0,
// or the errno of the first real failure (EPIPE, EBADF, EIO, ...). Blocks while the reader does.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace zv
