#include "apply.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "code_signature.h"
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

// Where the bundle app_path names lives. A link at app_path (or a chain of them) is followed to
// the last name and that name's folder resolved, also when nothing is at that name: a killed run
// may have left the place empty, and its journal and leftovers sit beside it. Any other path is
// taken as passed, and the names beside it are derived from it unchanged.
std::string installed_bundle(const std::string& app_path) {
    std::string at = without_trailing_separators(app_path);
    if (!is_link(at)) return app_path;
    for (int hops = 0; is_link(at); ++hops) {
        char target[4096];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
        // A loop or an unreadable link: the check reports app_path itself.
        if (hops == 40 || n <= 0 || std::size_t(n) == sizeof target) return app_path;
        std::string next(target, std::size_t(n));
        if (next.front() != '/') next = join(parent(at).value_or(""), next);
        at = without_trailing_separators(next);
    }
    const auto name = file_name(at);
    const auto dir = parent(at);
    const std::string to_resolve = name && dir ? (dir->empty() ? "." : *dir) : at;
    char* resolved = ::realpath(to_resolve.c_str(), nullptr);
    if (resolved == nullptr) return app_path;
    std::string out(resolved);
    std::free(resolved);
    return name && dir ? join(out, *name) : out;
}

bool holds(const std::string& path, const BundleId& id) {
    const auto found = directory_id(path);
    return found && *found == id;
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

std::optional<ApplyError> check_signature(const std::string& installed, const std::string& update,
                                          const UpdateOps& ops) {
    if (auto reason = ops.check_signature(installed, update)) {
        return ApplyError{ApplyError::SignatureRefused{std::move(*reason)}};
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
    if (auto err = ops.remove(backup); stopped_at_mount(err)) return io(*err);
    return std::nullopt;
}

// The new bundle waits at `swap`, the journal is on disk: puts it in the installed place.
std::optional<ApplyError> move_in(const ApplyOptions& o, const std::string& installed,
                                  const std::string& swap, const std::string& backup,
                                  const UpdateOps& ops) {
    if (ops.exchange(swap, installed) == 0) {
        // The old bundle now sits at the swap name; one that will not go away is only clutter.
        if (auto err = ops.remove(swap); stopped_at_mount(err)) return io(*err);
        return std::nullopt;
    }
    return move_in_steps(o, installed, swap, backup, ops);
}

// What is left of an interrupted update: empty when there is nothing to finish or it is
// finished; `resume` is set when its new bundle waits at the swap name to be moved in.
std::optional<ApplyError> finish_interrupted(const ApplyOptions& o, const std::string& installed,
                                             const Journal& journal, const UpdateOps& ops,
                                             bool& done, bool& resume) {
    // A killed run may have left the installed place empty: a complete bundle goes back first.
    if (auto err = recover_interrupted(installed, o.app_path, journal, ops)) return err;
    if (!nothing_at(o.update_path)) return std::nullopt;  // a new download: a new update
    const std::string swap = swap_path_for(installed);
    if (holds(installed, journal.update)) {
        // The update asked for is in place; the old bundle goes as the killed run would have let
        // it.
        for (const std::string& name : {swap, backup_path_for(installed)}) {
            if (!holds(name, journal.installed)) continue;
            if (auto err = ops.remove(name); stopped_at_mount(err)) return io(*err);
        }
        done = true;
    } else if (holds(installed, journal.installed) && holds(swap, journal.update)) {
        resume = true;
    }
    return std::nullopt;
}

// The update proper, under the lock of the installed bundle.
std::optional<ApplyError> update_locked(const ApplyOptions& o, const std::string& installed,
                                        UpdateLock& lock, const UpdateOps& ops) {
    bool done = false, resume = false;
    if (const auto journal = decode_journal(lock.journal())) {
        if (auto err = finish_interrupted(o, installed, *journal, ops, done, resume)) return err;
    }
    if (done) return std::nullopt;

    const std::string backup = backup_path_for(installed);
    const std::string swap = swap_path_for(installed);
    if (resume) {
        // The journal on disk still names both bundles; the new one is checked again where it
        // waits, since it is about to run.
        if (auto err = validate_app_bundle(o.app_path, BundleRole::Installed)) return err;
        if (auto err = create_directories(o.log_dir)) return io(*err);
        if (auto err = check_signature(installed, swap, ops)) return err;
        if (auto err = ops.remove(backup)) return io(*err);
        return move_in(o, installed, swap, backup, ops);
    }

    if (auto err = check_bundles(o, installed)) return err;
    if (auto err = create_directories(o.log_dir)) return io(*err);
    if (auto err = check_signature(installed, o.update_path, ops)) return err;
    if (auto err = ops.remove(backup)) return io(*err);
    if (auto err = ops.remove(swap)) return io(*err);

    // Which bundle is which, on disk before the first move, for a run that has to finish ours.
    const auto installed_id = directory_id(installed);
    const auto update_id = directory_id(o.update_path);
    if (!installed_id) return ApplyError{ApplyError::AppNotFound{o.app_path}};
    if (!update_id) return ApplyError{ApplyError::UpdateNotFound{o.update_path}};
    if (auto err = ops.record(lock, encode_journal(Journal{*installed_id, *update_id}))) {
        return io(IoError::other("cannot write " + lock.path() + ": " + err->text()));
    }

    // From here on update_path never holds the old bundle: a run stopped at any point and run
    // again finds nothing to install, or the new bundle where it was, never the old one.
    if (auto err = rename_with_retry(o.update_path, swap, ops)) return io(*err);
    return move_in(o, installed, swap, backup, ops);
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
            [](const SignatureRefused& e) {
                return "new bundle's signature does not satisfy the installed application's "
                       "requirement: " +
                       e.reason;
            },
        },
        value);
}

UpdateOps UpdateOps::system() {
    return UpdateOps{
        system_rename,
        system_exchange,
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [](UpdateLock& lock, const std::string& journal) { return lock.record(journal); },
        remove_leftover,
        signature_refusal};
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
