#include "apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fs.h"
#include "journal.h"
#include "paths.h"
#include "recovery.h"
#include "update_lock.h"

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

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(without_trailing_separators(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link at app_path stands for the bundle it leads to; any other path is taken as passed, and
// the names beside it are derived from it unchanged.
std::string installed_bundle(const std::string& app_path) {
    if (!is_link(app_path)) return app_path;
    char* resolved = ::realpath(app_path.c_str(), nullptr);
    if (resolved == nullptr) return app_path;  // dangling: the check reports it missing
    std::string target(resolved);
    std::free(resolved);
    return target;
}

bool same_directory(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<ApplyError> check_bundles(const ApplyOptions& o, const std::string& installed) {
    if (auto err = validate_app_bundle(o.app_path, BundleRole::Installed)) return err;
    if (auto err = validate_app_bundle(o.update_path, BundleRole::Update)) return err;
    // Moving a link would install the link, and deleting the old bundle would then delete what
    // it leads to.
    if (is_link(o.update_path)) return ApplyError{ApplyError::InvalidBundle{o.update_path}};
    if (same_directory(installed, o.update_path)) {
        return ApplyError{ApplyError::SameBundle{o.update_path}};
    }
    return std::nullopt;
}

// A delete that stopped at a mounted file system is reported even where a delete's failure is
// otherwise only clutter: the user has to unmount before the leftover can go.
bool stopped_at_mount(const std::optional<IoError>& err) {
    return err && err->raw_os_error() == EXDEV;
}

bool nothing_at(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

IoError backup_move_error(const IoError& err) {
    return IoError::other("backup rename failed: " + err.text());
}

// Without an atomic swap: the installed bundle goes aside to the backup name and the new one
// (waiting at `swap`) into its place; a failure puts back whatever moved, the new bundle included.
std::optional<ApplyError> move_in_steps(const ApplyOptions& o, const std::string& installed,
                                        const std::string& swap, const std::string& backup,
                                        const UpdateOps& ops) {
    if (auto err = rename_with_retry(installed, backup, ops)) {
        (void)rename_with_retry(swap, o.update_path, ops);
        return io(backup_move_error(*err));
    }
    if (auto err = rename_with_retry(swap, installed, ops)) {
        auto back = rename_with_retry(backup, installed, ops);
        (void)rename_with_retry(swap, o.update_path, ops);
        if (back) return ApplyError{ApplyError::RollbackFailed{err->text(), back->text()}};
        return io(*err);
    }
    // The new bundle is in place; a backup that will not go away is only clutter.
    if (auto err = remove_leftover(backup); stopped_at_mount(err)) return io(*err);
    return std::nullopt;
}

// The update proper, under the lock of the installed bundle.
std::optional<ApplyError> update_locked(const ApplyOptions& o, const std::string& installed,
                                        UpdateLock& lock, const UpdateOps& ops) {
    // A killed run may have left the installed place empty: its journal says which bundle is
    // which, and a complete one goes back before anything else is looked at.
    if (const auto journal = decode_journal(lock.journal())) {
        if (auto err = recover_interrupted(installed, *journal, ops)) return err;
    }

    if (auto err = check_bundles(o, installed)) return err;
    if (auto err = create_directories(o.log_dir)) return io(*err);

    const std::string backup = backup_path_for(installed);
    const std::string swap = swap_path_for(installed);
    if (auto err = remove_leftover(backup)) return io(*err);
    if (auto err = remove_leftover(swap)) return io(*err);

    // Which bundle is which, on disk before the first move, for a run that has to finish ours.
    const auto installed_id = directory_id(installed);
    const auto update_id = directory_id(o.update_path);
    if (!installed_id) return ApplyError{ApplyError::AppNotFound{o.app_path}};
    if (!update_id) return ApplyError{ApplyError::UpdateNotFound{o.update_path}};
    if (auto err = lock.record(encode_journal(Journal{*installed_id, *update_id}))) {
        return io(IoError::other("cannot write " + lock.path() + ": " + err->text()));
    }

    // From here on update_path never holds the old bundle: a run stopped at any point and run
    // again finds nothing to install, or the new bundle where it was, never the old one.
    if (auto err = rename_with_retry(o.update_path, swap, ops)) return io(*err);
    if (ops.exchange(swap, installed) == 0) {
        // The old bundle now sits at the swap name; one that will not go away is only clutter.
        if (auto err = remove_leftover(swap); stopped_at_mount(err)) return io(*err);
    } else if (auto err = move_in_steps(o, installed, swap, backup, ops)) {
        return err;
    }
    return std::nullopt;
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
            [](const SameBundle& e) { return "update bundle is the installed bundle: " + e.path; },
            [](const UpdateInProgress& e) {
                return "another update of " + e.app_path + " is in progress";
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
        if (role == BundleRole::Installed) return ApplyError{ApplyError::AppNotFound{path}};
        return ApplyError{ApplyError::UpdateNotFound{path}};
    }
    if (S_ISDIR(st.st_mode) && extension(path) == "app") return std::nullopt;
    return ApplyError{ApplyError::InvalidBundle{path}};
}

std::optional<IoError> rename_with_retry(const std::string& from, const std::string& to,
                                         const UpdateOps& ops) {
    int err = 0;
    for (int attempt = 1; attempt <= RENAME_ATTEMPTS; ++attempt) {
        err = ops.rename(from, to);
        if (err == 0) return std::nullopt;
        if (attempt < RENAME_ATTEMPTS) ops.pause(RENAME_PAUSE);
    }
    return IoError::from_os(err);
}

std::optional<ApplyError> apply_bundle_update(const ApplyOptions& o, const UpdateOps& ops) {
    const std::string installed = installed_bundle(o.app_path);

    // Taken before anything is looked at, so that a second updater always learns of the first.
    UpdateLock lock(lock_path_for(installed));
    std::optional<IoError> lock_error;
    switch (lock.take(lock_error)) {
        case UpdateLock::Outcome::Held:
            break;
        case UpdateLock::Outcome::Busy:
            return ApplyError{ApplyError::UpdateInProgress{o.app_path}};
        case UpdateLock::Outcome::Failed:
            // A missing bundle (or its missing folder) is the clearer report.
            if (auto err = check_bundles(o, installed)) return err;
            return io(IoError::other("cannot lock " + lock.path() + ": " + lock_error->text()));
    }

    auto result = update_locked(o, installed, lock, ops);
    // With the installed place empty the journal is what the next run needs to put it right.
    if (nothing_at(installed) && !lock.journal().empty()) lock.keep_journal();
    lock.release();
    if (result) return result;

    if (o.restart) return restart_app(o.app_path);
    return std::nullopt;
}

}  // namespace zv::updater
