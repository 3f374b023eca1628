// The model's signature file: reading, writing, and the seal of a bundle's contents.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "objects.h"

namespace zv::sec {

inline constexpr const char* SIGNATURE_FILE = "Contents/_CodeSignature/ZVSignature";

// One thing in a bundle, by its path relative to the bundle.
struct SealEntry {
    enum class Kind { file, link, other };
    Kind kind = Kind::file;
    std::string path;
    std::string value;  // a file's content hash, a link's target, "" for anything else
    friend bool operator==(const SealEntry&, const SealEntry&) = default;
};

struct Signature {
    std::string identifier;
    std::string team;  // "" for ad hoc
    std::vector<SealEntry> seal;
    struct Slice {
        std::string architecture;
        std::string cdhash;
    };
    std::vector<Slice> slices;
    std::string cdhash;  // computed over everything before the slices
};

// Everything in the bundle but its signature file, sorted by path. errSecSuccess or
// errSecCSBadResource when a part of it cannot be read.
OSStatus seal_bundle(const std::string& bundle, std::vector<SealEntry>& out);

// Reads and parses the bundle's signature: errSecCSUnsigned without one,
// errSecCSSignatureNotVerifiable when it cannot be read, errSecCSSignatureUnsupported for
// another format, errSecCSSignatureFailed when it is malformed.
OSStatus load_signature(const std::string& bundle, Signature& out);

// The file's text for `signature` (its cdhash and slices' hashes as given).
std::string encode_signature(const Signature& signature);
// The code directory hash of everything before the slices.
std::string code_directory_hash(const Signature& signature);

}  // namespace zv::sec
