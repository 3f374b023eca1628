// Finishing the work of an update that was killed while the installed place stood empty.
#pragma once

#include <optional>
#include <string>

#include "apply.h"
#include "journal.h"

namespace zv::updater {

// When nothing is at `installed` and the journal of the interrupted run is at hand, puts back a
// complete bundle from the names beside it: the new bundle if it is at either of them (the old
// one is then deleted, as the interrupted run would have), otherwise the old one. A bundle the
// journal does not name is never moved. Nothing to do (something at `installed`, or no bundle
// of the journal beside it) is success; a move back that fails is Io (naming `app_path`, the
// installed bundle as the caller spells it) and changes nothing.
std::optional<ApplyError> recover_interrupted(const std::string& installed,
                                              const std::string& app_path, const Journal& journal,
                                              const UpdateOps& ops);

}  // namespace zv::updater
