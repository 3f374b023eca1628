// One updater at a time per installed bundle: an exclusive lock on a file beside it, taken
// without waiting. The file is removed again by its holder, so nothing is left beside the bundle
// after a run; a holder that dies releases the lock with its descriptor and leaves only the file,
// which the next run takes over.
//
// The file also carries the holder's journal: what it recorded before its first move (which
// bundle is which), so that a run that finds the work of a killed one half done can tell the
// bundles apart. The journal outlives its holder only when the holder dies or chooses to keep it.
#pragma once

#include <optional>
#include <string>

#include "io_error.h"

namespace zv::updater {

class UpdateLock {
public:
    enum class Outcome { Held, Busy, Failed };

    explicit UpdateLock(std::string path) : path_(std::move(path)) {}
    ~UpdateLock() { release(); }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Takes the lock now or reports that another process holds it; `error` is filled when the
    // file cannot be opened or locked for another reason, and is "not a regular file with one
    // link" when anything but a regular file of one link has the name (a link, a directory, a
    // FIFO, a hard link to another file). Whatever it is, it is never waited on nor written.
    Outcome take(std::optional<IoError>& error);

    // The journal the file holds (left by an earlier holder that did not finish); "" when the
    // file is empty, cannot be read or the lock is not held.
    std::string journal() const;

    // Replaces the journal and makes it durable (the file and its directory entry) before
    // returning, so that no later step can be on disk without it.
    std::optional<IoError> record(const std::string& journal);

    // Leaves the file (and its journal) behind at release, for the next run.
    void keep_journal() { keep_ = true; }

    // Removes the file, unless kept, and drops the lock; nothing when not held.
    void release();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool keep_ = false;
};

}  // namespace zv::updater
