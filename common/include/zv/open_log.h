// Opening a log file without ever blocking: open(2) of a FIFO for writing waits for a reader, and
// a log path that names one must not hang a program at start-up.
#pragma once

#include <sys/types.h>

namespace zv {

// Opens `path` with O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC and `mode` (before the umask). A FIFO
// without a reader fails at once with ENXIO. The descriptor returned is in blocking mode. Returns
// -1 with errno set on failure.
int open_log_for_append(const char* path, mode_t mode);

}  // namespace zv
