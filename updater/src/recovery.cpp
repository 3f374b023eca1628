#include "recovery.h"

#include <sys/stat.h>
#include <cerrno>

#include "paths.h"

namespace zv::updater {
namespace {

bool holds(const std::string& path, const BundleId& id) {
    const auto found = directory_id(path);
    return found && *found == id;
}

}  // namespace

std::optional<ApplyError> recover_interrupted(const std::string& installed,
                                              const std::string& app_path, const Journal& journal,
                                              const UpdateOps& ops) {
    struct stat st;
    if (::lstat(installed.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;

    const std::string aside[] = {swap_path_for(installed), backup_path_for(installed)};
    const std::string* from = nullptr;
    // The newer bundle wins, so a rerun never brings the old one back over it.
    for (const BundleId& wanted : {journal.update, journal.installed}) {
        for (const std::string& name : aside) {
            if (from == nullptr && holds(name, wanted)) from = &name;
        }
    }
    if (from == nullptr) return std::nullopt;
    const bool installs_new = holds(*from, journal.update);
    if (auto err = rename_with_retry(*from, installed, ops)) {
        return ApplyError{ApplyError::Io{
            IoError::other("cannot restore " + app_path + " from " + *from + ": " + err->text())}};
    }
    if (installs_new) {
        for (const std::string& name : aside) {
            if (holds(name, journal.installed)) (void)ops.remove(name);
        }
    }
    return std::nullopt;
}

}  // namespace zv::updater
