#include "paths.h"

#include <vector>

#include <zv/utf8.h>

namespace zv::updater {
namespace {

struct Split {
    bool absolute = false;
    std::vector<std::string_view> components;  // without empty and "." entries
};

Split split(std::string_view path) {
    Split out;
    out.absolute = !path.empty() && path.front() == '/';
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, end - i);
        if (!part.empty() && part != ".") out.components.push_back(part);
        i = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> file_name(std::string_view path) {
    const Split s = split(path);
    if (s.components.empty() || s.components.back() == "..") return std::nullopt;
    return std::string(s.components.back());
}

std::optional<std::string> extension(std::string_view path) {
    const auto name = file_name(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::string> parent(std::string_view path) {
    const Split s = split(path);
    if (s.components.empty()) return std::nullopt;
    std::string out = s.absolute ? "/" : "";
    for (std::size_t i = 0; i + 1 < s.components.size(); ++i) {
        out = join(out, s.components[i]);
    }
    return out;
}

std::string join(std::string_view base, std::string_view name) {
    if (base.empty()) return std::string(name);
    std::string out(base);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string leftover_stem(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t code = 0;
        const std::size_t length = zv::utf8_decode(name, i, code);
        if (length != 0 && code != U'%') {
            out.append(name.substr(i, length));
            i += length;
            continue;
        }
        static constexpr char HEX[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(name[i]);
        out += '%';
        out += HEX[byte >> 4];
        out += HEX[byte & 0xF];
        ++i;
    }
    return out;
}

std::string beside_bundle(std::string_view app_path, std::string_view suffix) {
    const auto name = file_name(app_path);
    // With no last component the bundle is taken to sit in the current directory.
    const std::string dir = parent(app_path).value_or("");
    return join(dir,
                (name ? leftover_stem(*name) : std::string("Zevora.app")) + std::string(suffix));
}

std::string without_trailing_separators(std::string_view path) {
    for (;;) {
        if (path.size() > 1 && path.back() == '/') {
            path.remove_suffix(1);
        } else if (path.size() > 2 && path.substr(path.size() - 2) == "/.") {
            path.remove_suffix(2);
        } else {
            break;
        }
    }
    return std::string(path);
}

}  // namespace zv::updater
