// Replacing the installed application bundle with a new one: both bundles are checked, the
// installed one is kept as a backup beside it until the new one is in place, a failed move of
// the new bundle puts the backup back, and the application can be relaunched afterwards.
//
// Everything here runs on the caller's (the only) thread and blocks it, also through the retry
// pauses. Nothing is logged here; the caller reports the returned error.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "io_error.h"

namespace zv::updater {

class UpdateLock;

struct ApplyOptions {
    std::string app_path;     // the installed bundle, e.g. /Applications/Zevora.app
    std::string update_path;  // the new bundle, expected on the same volume as app_path
    std::string log_dir;      // created if missing
    bool restart = false;     // relaunch after a successful replacement
};

// Why an update failed. text() is what the program logs and prints.
struct ApplyError {
    struct AppNotFound {
        std::string path;
    };
    struct UpdateNotFound {
        std::string path;
    };
    struct InvalidBundle {
        std::string path;
    };
    struct Io {
        IoError error;
    };
    // The new bundle could not be moved in, and the installed one could not be moved back.
    struct RollbackFailed {
        std::string apply_error;
        std::string rollback_error;
    };
    // Both paths lead to one directory: installing it over itself would leave nothing to keep.
    struct SameBundle {
        std::string path;  // update_path
    };
    // Another updater holds the lock of the installed bundle.
    struct UpdateInProgress {
        std::string app_path;
    };
    // The installed bundle is signed and the new one's signature does not satisfy its
    // designated requirement.
    struct SignatureRefused {
        std::string reason;
    };

    std::variant<AppNotFound, UpdateNotFound, InvalidBundle, Io, RollbackFailed, SameBundle,
                 UpdateInProgress, SignatureRefused>
        value;

    std::string text() const;
};

// Which of the two bundles a path names; a missing bundle is reported by its role.
enum class BundleRole { Installed, Update };

// The steps of an update that touch the file system or judge a bundle: renames and the pause
// between attempts, the journal's write, deletes beside the bundle and the signature check.
// Tests pass their own to fail or stop chosen steps and to count pauses without sleeping;
// system() is the real thing. The callables must stay valid for the duration of the call they
// are passed to.
struct UpdateOps {
    // Renames `from` to `to`; returns 0 or an errno value.
    std::function<int(const std::string& from, const std::string& to)> rename;
    // Swaps the two paths in one atomic step; returns 0 or an errno value and changes nothing
    // when it fails (EXDEV across volumes, EINVAL or ENOSYS where the file system cannot).
    std::function<int(const std::string& a, const std::string& b)> exchange;
    std::function<void(std::chrono::milliseconds)> pause;
    // Records the journal in the lock file as UpdateLock::record does.
    std::function<std::optional<IoError>(UpdateLock& lock, const std::string& journal)> record;
    // Clears a name beside the installed bundle as remove_leftover does.
    std::function<std::optional<IoError>(const std::string& path)> remove;
    // Whether the bundle at `update` may replace the one at `installed` by their code
    // signatures: empty when it may, the reason when it may not (signature_refusal).
    std::function<std::optional<std::string>(const std::string& installed,
                                             const std::string& update)>
        check_signature;

    static UpdateOps system();
};

inline constexpr int RENAME_ATTEMPTS = 8;
inline constexpr std::chrono::milliseconds RENAME_PAUSE{250};

// Success when `path` is a directory (following links) whose extension is exactly "app".
// A path whose status cannot be read is AppNotFound or UpdateNotFound by `role`; anything else
// is InvalidBundle.
std::optional<ApplyError> validate_app_bundle(const std::string& path, BundleRole role);

// Up to RENAME_ATTEMPTS renames with RENAME_PAUSE between failed ones; the last error on failure.
std::optional<IoError> rename_with_retry(const std::string& from, const std::string& to,
                                         const UpdateOps& ops);

// Runs "open -a <app_path> --args --updated" (found on PATH, no shell), inheriting the standard
// streams, and waits for it. Io when it cannot start or does not exit normally with code 0.
std::optional<ApplyError> restart_app(const std::string& app_path);

// The whole update; empty on success. One updater at a time per installed bundle, so a second
// one fails at once and touches nothing. Both bundles must be the bundles themselves: a link at
// update_path is refused, and a link at app_path stands for the bundle it leads to, which is
// updated where it is (the link stays; the names of our own sit beside the bundle it leads to,
// also while a killed run has left that place empty). When the installed bundle is signed, the
// new one must satisfy its designated requirement before anything moves. The new bundle first
// goes to a name of our own beside the installed one; where the file system can swap two
// directories atomically it is swapped with the installed bundle, so app_path always holds a
// complete bundle and update_path never holds the old one, and the old bundle is then deleted
// from that name. Elsewhere the installed bundle is moved aside to the backup name, the new one
// moved in, and on failure both go back.
//
// A run that finds the journal of a killed one finishes that update first: it puts a complete
// bundle back where the installed place is empty, installs a new bundle the killed run left
// beside the installed one, and when the new bundle the journal names is then in place and
// update_path is gone, the update asked for is done and the run succeeds.
std::optional<ApplyError> apply_bundle_update(const ApplyOptions& options,
                                              const UpdateOps& ops = UpdateOps::system());

}  // namespace zv::updater
