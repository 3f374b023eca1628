#include "signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace zv::sec {
namespace {

// FNV-1a, 64 bits: the model's seal detects changes; it is no defence against a forger, who
// could write any Team ID into the file anyway (the model has no certificates).
std::string hash_hex(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// 0 or an errno value.
int read_whole(int dir_fd, const char* name, std::string& out) {
    if (const int injected = read_error(); injected != 0) return injected;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

std::string join(const std::string& a, const std::string& b) {
    return a.empty() ? b : a + "/" + b;
}

// Walks the directory open at `fd` (relative path `rel`), closing it.
OSStatus seal_directory(int fd, const std::string& rel, std::vector<SealEntry>& out) {
    if (read_error() != 0) {
        ::close(fd);
        return errSecCSBadResource;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return errSecCSBadResource;
    }
    OSStatus status = errSecSuccess;
    while (status == errSecSuccess) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) status = errSecCSBadResource;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = join(rel, name);
        if (path == SIGNATURE_FILE) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            status = errSecCSBadResource;
        } else if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(dir), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            status = sub < 0 ? errSecCSBadResource : seal_directory(sub, path, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlinkat(::dirfd(dir), name.c_str(), target, sizeof target);
            if (n < 0 || read_error() != 0) {
                status = errSecCSBadResource;
            } else {
                out.push_back({SealEntry::Kind::link, path, std::string(target, std::size_t(n))});
            }
        } else if (S_ISREG(st.st_mode)) {
            std::string content;
            if (read_whole(::dirfd(dir), name.c_str(), content) != 0) {
                status = errSecCSBadResource;
            } else {
                out.push_back({SealEntry::Kind::file, path, hash_hex(content)});
            }
        } else {
            out.push_back({SealEntry::Kind::other, path, ""});
        }
    }
    ::closedir(dir);
    return status;
}

// Paths and targets are written with '%', tab, line feed and carriage return as %XX.
std::string escape(const std::string& s) {
    std::string out;
    for (const unsigned char c : s) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(sep, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

std::string head_text(const Signature& s) {
    std::string text = "zv-signature 1\n";
    text += "identifier\t" + escape(s.identifier) + "\n";
    text += "team\t" + (s.team.empty() ? std::string("-") : escape(s.team)) + "\n";
    for (const SealEntry& e : s.seal) {
        switch (e.kind) {
            case SealEntry::Kind::file:
                text += "file\t" + escape(e.path) + "\t" + e.value + "\n";
                break;
            case SealEntry::Kind::link:
                text += "link\t" + escape(e.path) + "\t" + escape(e.value) + "\n";
                break;
            case SealEntry::Kind::other:
                text += "other\t" + escape(e.path) + "\n";
                break;
        }
    }
    return text;
}

}  // namespace

OSStatus seal_bundle(const std::string& bundle, std::vector<SealEntry>& out) {
    out.clear();
    const int fd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errSecCSBadResource;
    const OSStatus status = seal_directory(fd, "", out);
    std::sort(out.begin(), out.end(),
              [](const SealEntry& a, const SealEntry& b) { return a.path < b.path; });
    return status;
}

std::string code_directory_hash(const Signature& signature) {
    return hash_hex(head_text(signature));
}

std::string encode_signature(const Signature& s) {
    std::string text = head_text(s);
    for (const Signature::Slice& slice : s.slices) {
        text += "slice\t" + escape(slice.architecture) + "\t" + slice.cdhash + "\n";
    }
    return text;
}

OSStatus load_signature(const std::string& bundle, Signature& out) {
    const int fd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? errSecCSStaticCodeNotFound : errSecCSSignatureNotVerifiable;
    std::string text;
    const int err = read_whole(fd, SIGNATURE_FILE, text);
    ::close(fd);
    if (err == ENOENT || err == ENOTDIR) return errSecCSUnsigned;
    if (err != 0) return errSecCSSignatureNotVerifiable;

    std::vector<std::string> lines = split(text, '\n');
    if (lines.empty() || lines.front() != "zv-signature 1") return errSecCSSignatureUnsupported;
    if (lines.back() != "") return errSecCSSignatureFailed;  // cut short
    lines.pop_back();
    Signature s;
    bool identified = false, teamed = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = split(lines[i], '\t');
        const std::string& key = fields.front();
        std::vector<std::string> values;
        for (std::size_t f = 1; f < fields.size(); ++f) {
            auto v = unescape(fields[f]);
            if (!v) return errSecCSSignatureFailed;
            values.push_back(*v);
        }
        const bool in_head = s.slices.empty();
        if (key == "identifier" && values.size() == 1 && i == 1) {
            s.identifier = values[0];
            identified = true;
        } else if (key == "team" && values.size() == 1 && i == 2) {
            s.team = values[0] == "-" ? "" : values[0];
            teamed = true;
        } else if (key == "file" && values.size() == 2 && in_head && i > 2) {
            s.seal.push_back({SealEntry::Kind::file, values[0], values[1]});
        } else if (key == "link" && values.size() == 2 && in_head && i > 2) {
            s.seal.push_back({SealEntry::Kind::link, values[0], values[1]});
        } else if (key == "other" && values.size() == 1 && in_head && i > 2) {
            s.seal.push_back({SealEntry::Kind::other, values[0], ""});
        } else if (key == "slice" && values.size() == 2 && i > 2) {
            s.slices.push_back({values[0], values[1]});
        } else {
            return errSecCSSignatureFailed;
        }
    }
    if (!identified || !teamed || s.identifier.empty() || s.slices.empty()) {
        return errSecCSSignatureFailed;
    }
    s.cdhash = code_directory_hash(s);
    out = std::move(s);
    return errSecSuccess;
}

}  // namespace zv::sec
