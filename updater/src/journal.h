// What an update records before it moves anything: which directory is the installed bundle and
// which the new one. A rename keeps a directory's identity (device and inode), so a later run
// can tell which bundle a leftover name holds without trusting the names.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zv::updater {

struct BundleId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const BundleId&, const BundleId&) = default;
};

struct Journal {
    BundleId installed;  // the bundle being replaced
    BundleId update;     // the bundle being installed
};

// The identity of the directory at `path` itself (a link there is not followed); absent when
// nothing or something other than a directory is there.
std::optional<BundleId> directory_id(const std::string& path);

std::string encode_journal(const Journal& journal);
// Absent for anything encode_journal did not write (also the empty file of a lock).
std::optional<Journal> decode_journal(const std::string& text);

}  // namespace zv::updater
