// One updater at a time per installed bundle: an exclusive lock on a file beside it, taken
// without waiting. The file is removed again by its holder, so nothing is left beside the bundle
// after a run; a holder that dies releases the lock with its descriptor and leaves only the
// empty file, which the next run takes over.
#pragma once

#include <optional>
#include <string>

#include "io_error.h"

namespace zv::updater {

class UpdateLock {
public:
    enum class Outcome { held, busy, failed };

    explicit UpdateLock(std::string path) : path_(std::move(path)) {}
    ~UpdateLock() { release(); }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Takes the lock now or reports that another process holds it; `error` is filled when the
    // file cannot be opened or locked for another reason.
    Outcome take(std::optional<IoError>& error);

    // Removes the file and drops the lock; nothing when not held.
    void release();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace zv::updater
