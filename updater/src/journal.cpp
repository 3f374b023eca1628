#include "journal.h"

#include <sys/stat.h>
#include <cinttypes>
#include <cstdio>

namespace zv::updater {
namespace {

constexpr const char* FORMAT = "zv-updater journal 1\ninstalled %ju %ju\nupdate %ju %ju\n";

}  // namespace

std::optional<BundleId> directory_id(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return BundleId{st.st_dev, st.st_ino};
}

std::string encode_journal(const Journal& j) {
    char text[160];
    const int n =
        std::snprintf(text, sizeof text, FORMAT, uintmax_t(j.installed.dev),
                      uintmax_t(j.installed.ino), uintmax_t(j.update.dev), uintmax_t(j.update.ino));
    return std::string(text, std::size_t(n));
}

std::optional<Journal> decode_journal(const std::string& text) {
    uintmax_t v[4];
    if (std::sscanf(text.c_str(), FORMAT, &v[0], &v[1], &v[2], &v[3]) != 4) return std::nullopt;
    Journal j{{dev_t(v[0]), ino_t(v[1])}, {dev_t(v[2]), ino_t(v[3])}};
    // Only an exact copy counts: a journal cut short or with anything added is not trusted.
    if (encode_journal(j) != text) return std::nullopt;
    return j;
}

}  // namespace zv::updater
