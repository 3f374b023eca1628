#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "paths.h"

namespace zv::updater {
namespace {

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int remove_directory_at(int parent_fd, const char* name);

// Empties the directory open at `fd`; takes ownership of `fd`. Returns 0 or an errno value.
int clear_directory(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        bool subdirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                err = errno;
                break;
            }
            subdirectory = S_ISDIR(st.st_mode);
        }
        if (subdirectory) {
            err = remove_directory_at(fd, name);
            if (err == ENOENT) err = 0;
            if (err != 0) break;
        } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
            err = errno;
            break;
        }
    }
    ::closedir(dir);
    return err;
}

int remove_directory_at(int parent_fd, const char* name) {
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    if (const int err = clear_directory(fd); err != 0) return err;
    return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

std::optional<IoError> create_directories(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    if (errno != ENOENT) {
        const int err = errno;
        if (is_directory(path)) return std::nullopt;
        return IoError::from_os(err);
    }
    const auto up = parent(path);
    if (!up) return IoError::other("failed to create whole tree");
    if (auto err = create_directories(*up)) return err;
    if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    const int err = errno;
    // Another process may have created it in the meantime.
    if (is_directory(path)) return std::nullopt;
    return IoError::from_os(err);
}

std::optional<IoError> remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return IoError::last_os_error();
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return IoError::last_os_error();
        return std::nullopt;
    }
    if (const int err = remove_directory_at(AT_FDCWD, path.c_str()); err != 0) {
        return IoError::from_os(err);
    }
    return std::nullopt;
}

}  // namespace zv::updater
