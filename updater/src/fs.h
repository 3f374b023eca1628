// File-system steps of an update that are more than one system call.
#pragma once

#include <optional>
#include <string>

#include "io_error.h"

namespace zv::updater {

// Creates `path` and any missing parents with mode 0777 before the umask. An existing directory
// (also one reached through a symbolic link) is fine; "" means the current directory.
std::optional<IoError> create_directories(const std::string& path);

// Deletes `path`: a symbolic link is removed itself, a directory with everything in it, and
// anything else fails with "Not a directory". The walk opens each directory relative to its
// parent's descriptor and never follows links inside the tree, so it neither re-resolves long
// paths nor leaves the tree through a link; it keeps a bounded number of directories open
// whatever the depth. Entries that vanish meanwhile are skipped. The first failure stops it and
// is returned; what was deleted up to then stays deleted. The walk stays on the file system of
// the directory holding `path`: a directory where another file system (or a bind mount) is
// mounted, `path` itself included, is neither entered nor removed, and the delete stops there
// with EXDEV and a text naming it.
std::optional<IoError> remove_tree(const std::string& path);

// Clears a name the update wants to use: a directory goes as remove_tree deletes it; a link
// (dangling or not) or any other non-directory is unlinked without being followed. Nothing
// there, or a status that cannot be read, is success.
std::optional<IoError> remove_leftover(const std::string& path);

}  // namespace zv::updater
