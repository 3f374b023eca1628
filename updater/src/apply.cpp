#include "apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "fs.h"
#include "paths.h"

namespace zv::updater {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

ApplyError io(IoError error) {
    return ApplyError{ApplyError::Io{std::move(error)}};
}

int system_rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int system_exchange(const std::string& a, const std::string& b) {
#if defined(__APPLE__)
    return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#endif
}

using PathOp = std::function<int(const std::string&, const std::string&)>;

std::optional<IoError> with_retry(const PathOp& op, const std::string& from, const std::string& to,
                                  const UpdateOps& ops) {
    int err = 0;
    for (int attempt = 1; attempt <= RENAME_ATTEMPTS; ++attempt) {
        err = op(from, to);
        if (err == 0) return std::nullopt;
        if (attempt < RENAME_ATTEMPTS) ops.pause(RENAME_PAUSE);
    }
    return IoError::from_os(err);
}

// Both paths lead to one file: swapping it with itself would leave nothing behind to keep.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A backup that can be reached is deleted; a dangling link is left for the rename to replace.
std::optional<IoError> remove_if_present(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return remove_tree(path);
}

IoError backup_move_error(const IoError& err) {
    return IoError::other("backup rename failed: " + err.text());
}

// Moves the installed bundle aside and the new one in, moving the old one back if that fails.
std::optional<ApplyError> move_in_steps(const ApplyOptions& o, const std::string& backup,
                                        const UpdateOps& ops) {
    if (auto err = rename_with_retry(o.app_path, backup, ops)) return io(backup_move_error(*err));
    if (auto err = rename_with_retry(o.update_path, o.app_path, ops)) {
        if (auto back = rename_with_retry(backup, o.app_path, ops)) {
            return ApplyError{ApplyError::RollbackFailed{err->text(), back->text()}};
        }
        return io(*err);
    }
    return std::nullopt;
}

// After the swap the old bundle sits at update_path and goes on to the backup path. Should that
// move fail, the swap is undone, which leaves what a failed backup move leaves.
std::optional<ApplyError> finish_exchange(const ApplyOptions& o, const std::string& backup,
                                          const UpdateOps& ops) {
    auto err = rename_with_retry(o.update_path, backup, ops);
    if (!err) return std::nullopt;
    const IoError failure = backup_move_error(*err);
    if (auto back = with_retry(ops.exchange, o.update_path, o.app_path, ops)) {
        return ApplyError{ApplyError::RollbackFailed{failure.text(), back->text()}};
    }
    return io(failure);
}

}  // namespace

std::string ApplyError::text() const {
    return std::visit(
        Overloaded{
            [](const AppNotFound& e) { return "app bundle not found: " + e.path; },
            [](const UpdateNotFound& e) { return "update bundle not found: " + e.path; },
            [](const InvalidBundle& e) {
                return "invalid bundle path (expected .app directory): " + e.path;
            },
            [](const Io& e) { return "io error: " + e.error.text(); },
            [](const RollbackFailed& e) {
                return "rollback failed after apply error: " + e.apply_error +
                       "; rollback: " + e.rollback_error;
            },
        },
        value);
}

UpdateOps UpdateOps::system() {
    return UpdateOps{system_rename, system_exchange,
                     [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::optional<ApplyError> validate_app_bundle(const std::string& path, BundleRole role) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (role == BundleRole::installed) return ApplyError{ApplyError::AppNotFound{path}};
        return ApplyError{ApplyError::UpdateNotFound{path}};
    }
    if (S_ISDIR(st.st_mode) && extension(path) == "app") return std::nullopt;
    return ApplyError{ApplyError::InvalidBundle{path}};
}

std::optional<IoError> rename_with_retry(const std::string& from, const std::string& to,
                                         const UpdateOps& ops) {
    return with_retry(ops.rename, from, to, ops);
}

std::optional<ApplyError> apply_bundle_update(const ApplyOptions& o, const UpdateOps& ops) {
    if (auto err = validate_app_bundle(o.app_path, BundleRole::installed)) return err;
    if (auto err = validate_app_bundle(o.update_path, BundleRole::update)) return err;
    if (auto err = create_directories(o.log_dir)) return io(*err);

    const std::string backup = backup_path_for(o.app_path);
    if (auto err = remove_if_present(backup)) return io(*err);

    // A refused swap has changed nothing, so the step-by-step moves start from the same state.
    const bool swapped =
        !same_file(o.app_path, o.update_path) && ops.exchange(o.update_path, o.app_path) == 0;
    auto moved = swapped ? finish_exchange(o, backup, ops) : move_in_steps(o, backup, ops);
    if (moved) return moved;

    // The new bundle is in place; a backup that will not go away is only clutter.
    (void)remove_if_present(backup);

    if (o.restart) return restart_app(o.app_path);
    return std::nullopt;
}

}  // namespace zv::updater
