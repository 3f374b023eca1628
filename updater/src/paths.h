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

bool valid_utf8(std::string_view text);

// The backup beside the installed bundle: its directory joined with its name + ".bak", where the
// name falls back to "Zevora.app" when there is no usable (UTF-8) last component.
std::string backup_path_for(std::string_view app_path);

}  // namespace zv::updater
