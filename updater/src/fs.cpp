#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "paths.h"

namespace zv::updater {
namespace {

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the directory open at `fd` lies on file system `dev` and is not where a file system is
// mounted (a bind mount of the same file system keeps the device number, so the kernel's
// mount-root mark is asked too where it exists). 0 or an errno value.
int check_same_mount(int fd, dev_t dev, bool& same) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) == 0) {
        const bool mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                                (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        same = makedev(sx.stx_dev_major, sx.stx_dev_minor) == dev && !mount_root;
        return 0;
    }
    if (errno != ENOSYS) return errno;
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    same = st.st_dev == dev;
    return 0;
}

// One directory of the walk. Only the deepest levels keep their stream open; a closed one is
// found again through ".." of its child and must be the very directory that was closed.
struct Level {
    DIR* dir = nullptr;
    std::string name;  // in the parent; the whole path for the top
    dev_t dev = 0;     // identity, recorded when the stream is closed
    ino_t ino = 0;
};

// Deletes the tree whose top directory `top` names (relative to the current directory). Holds
// at most MAX_OPEN_LEVELS streams, so any depth works under a small descriptor limit, while a
// tree of ordinary depth never reopens anything.
class TreeRemover {
public:
    static constexpr std::size_t MAX_OPEN_LEVELS = 16;

    ~TreeRemover() {
        for (std::size_t i = first_open_; i < levels_.size(); ++i) ::closedir(levels_[i].dir);
    }

    // Deletes `top`, staying on file system `dev`.
    int run(const std::string& top, dev_t dev) {
        dev_ = dev;
        if (const int err = descend(AT_FDCWD, top.c_str()); err != 0) return err;
        while (!levels_.empty()) {
            if (const int err = step(); err != 0) return err;
        }
        return 0;
    }

private:
    // Handles the next entry of the deepest directory, or removes that directory once empty.
    int step() {
        Level& level = levels_.back();
        const int fd = ::dirfd(level.dir);
        errno = 0;
        const dirent* entry = ::readdir(level.dir);
        if (entry == nullptr) return errno != 0 ? errno : ascend();
        const char* name = entry->d_name;
        if (is_dot_or_dot_dot(name)) return 0;
        bool subdirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? 0 : errno;
            subdirectory = S_ISDIR(st.st_mode);
        }
        if (subdirectory) {
            const int err = descend(fd, name);
            return err == ENOENT ? 0 : err;
        }
        return ::unlinkat(fd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    }

    int descend(int parent_fd, const char* name) {
        const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        bool same = false;
        if (const int err = check_same_mount(fd, dev_, same); err != 0 || !same) {
            ::close(fd);
            if (err != 0) return err;
            mount_point_ = path_of(name);
            return EXDEV;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        levels_.push_back(Level{dir, name});
        if (levels_.size() - first_open_ > MAX_OPEN_LEVELS) {
            Level& oldest = levels_[first_open_];
            struct stat st;
            if (::fstat(::dirfd(oldest.dir), &st) != 0) return errno;
            oldest.dev = st.st_dev;
            oldest.ino = st.st_ino;
            ::closedir(oldest.dir);
            oldest.dir = nullptr;
            ++first_open_;
        }
        return 0;
    }

    // The deepest directory is empty: remove it from its parent, reopening the parent first if
    // its stream was closed. A reopened parent is read from its start again, which only finds
    // entries not yet handled since everything handled is gone.
    int ascend() {
        const std::size_t i = levels_.size() - 1;
        int parent_fd = AT_FDCWD;
        if (i > 0) {
            if (first_open_ == i) {
                if (const int err = reopen_parent(); err != 0) return err;
            }
            parent_fd = ::dirfd(levels_[i - 1].dir);
        }
        ::closedir(levels_[i].dir);
        const std::string name = std::move(levels_[i].name);
        levels_.pop_back();
        return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }

    int reopen_parent() {
        Level& child = levels_.back();
        Level& parent = levels_[first_open_ - 1];
        const int fd = ::openat(::dirfd(child.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
            // The tree was moved while it was being deleted: stop rather than delete elsewhere.
            ::close(fd);
            return ESTALE;
        }
        parent.dir = ::fdopendir(fd);
        if (parent.dir == nullptr) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        --first_open_;
        return 0;
    }

public:
    // The directory where another file system is mounted, after run() returned EXDEV.
    const std::string& mount_point() const { return mount_point_; }

private:
    std::string path_of(const char* name) const {
        std::string path;
        for (const Level& level : levels_) path = join(path, level.name);
        return join(path, name);
    }

    std::vector<Level> levels_;
    dev_t dev_ = 0;
    std::string mount_point_;
    std::size_t first_open_ = 0;  // levels below this index have their streams closed
};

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
    // The file system the tree must stay on is that of the directory holding it.
    const std::string dir = parent(without_trailing_separators(path)).value_or("");
    struct stat holder;
    if (::stat(dir.empty() ? "." : dir.c_str(), &holder) != 0) return IoError::last_os_error();
    TreeRemover remover;
    if (const int err = remover.run(path, holder.st_dev); err != 0) {
        if (err == EXDEV) {
            return IoError::described(
                err, "not deleting " + remover.mount_point() +
                         ": another file system is mounted there (unmount it and run again)");
        }
        return IoError::from_os(err);
    }
    return std::nullopt;
}

std::optional<IoError> remove_leftover(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return remove_tree(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return IoError::last_os_error();
    return std::nullopt;
}

}  // namespace zv::updater
