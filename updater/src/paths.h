// Lexical path helpers. Paths are byte strings taken exactly as passed; nothing here touches the
// file system. Components are split on '/', empty and "." components are skipped, so
// "a/B.app/" and "a/B.app/." both end in "B.app".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::updater {

// The last component, absent for "", "/", "." and paths ending in "..".
std::optional<std::string> file_name(std::string_view path);

// The text after the last dot of the last component; absent when there is no dot or the only dot
// is the component's first character (".app" has none).
std::optional<std::string> extension(std::string_view path);

// `path` without its last component ("" for a bare name), absent when there is no last component.
std::optional<std::string> parent(std::string_view path);

// `base` + "/" + `name`, without doubling a separator; `name` alone when `base` is empty.
std::string join(std::string_view base, std::string_view name);

// The bundle name as the names beside it spell it: every byte that is not part of valid UTF-8,
// and every '%', becomes '%' and two upper-case hex digits; everything else stays. The spelling
// is reversible, so two bundle names never share one, whatever their bytes.
std::string leftover_stem(std::string_view name);

// A name of the update's own beside the installed bundle: its directory joined with
// leftover_stem(its name) + `suffix`, or "Zevora.app" + `suffix` when there is no last
// component. The backup ends in ".bak", the bundle moved in ends in ".swap", the lock file in
// ".lock"; none of them ends in ".app", so none is ever taken for an application.
std::string beside_bundle(std::string_view app_path, std::string_view suffix);
inline std::string backup_path_for(std::string_view app_path) {
    return beside_bundle(app_path, ".bak");
}
inline std::string swap_path_for(std::string_view app_path) {
    return beside_bundle(app_path, ".swap");
}
inline std::string lock_path_for(std::string_view app_path) {
    return beside_bundle(app_path, ".lock");
}

// `path` without trailing "/" and "/." (kept as "/" for the root), so that asking about it
// describes its last component itself and not what a link there leads to.
std::string without_trailing_separators(std::string_view path);

}  // namespace zv::updater
