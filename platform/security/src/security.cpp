#include <sec_model/security.h>

#include <sys/stat.h>
#include <map>
#include <vector>

#include "objects.h"
#include "signature.h"

namespace zv::sec {
namespace {

constexpr SecCSFlags VALIDITY_FLAGS = kSecCSCheckAllArchitectures | kSecCSDoNotValidateExecutable |
                                      kSecCSDoNotValidateResources | kSecCSCheckNestedCode |
                                      kSecCSStrictValidate;

// Whether a link at `path` (relative to the bundle) with `target` stays inside the bundle.
bool stays_inside(const std::string& path, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    for (std::size_t i = 0; i < path.size(); ++i) depth += path[i] == '/';  // the link's folder
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        const std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

bool satisfies(const Signature& s, const SecRequirementObject& r) {
    if (!r.by_team) return s.cdhash == r.cdhash;
    return !s.team.empty() && s.team == r.team && s.identifier == r.identifier;
}

}  // namespace

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags,
                                     SecStaticCodeRef* staticCode) {
    if (path == nullptr || staticCode == nullptr) return errSecParam;
    if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
    struct stat st;
    if (::stat(path->path.c_str(), &st) != 0) return errSecCSStaticCodeNotFound;
    auto* code = new SecStaticCodeObject;
    code->path = path->path;
    *staticCode = code;
    return errSecSuccess;
}

OSStatus SecCodeCopyDesignatedRequirement(SecStaticCodeRef code, SecCSFlags flags,
                                          SecRequirementRef* requirement) {
    if (code == nullptr) return errSecCSInvalidObjectRef;
    if (requirement == nullptr) return errSecParam;
    if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
    Signature s;
    if (const OSStatus status = load_signature(code->path, s); status != errSecSuccess) {
        return status;
    }
    auto* r = new SecRequirementObject;
    r->by_team = !s.team.empty();
    r->identifier = s.identifier;
    r->team = s.team;
    r->cdhash = s.cdhash;
    *requirement = r;
    return errSecSuccess;
}

OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                    SecRequirementRef requirement) {
    if (staticCode == nullptr) return errSecCSInvalidObjectRef;
    if ((flags & ~VALIDITY_FLAGS) != 0) return errSecCSInvalidFlags;
    Signature s;
    if (const OSStatus status = load_signature(staticCode->path, s); status != errSecSuccess) {
        return status;
    }
    if ((flags & kSecCSDoNotValidateExecutable) == 0) {
        // The first slice stands for the native architecture.
        const std::size_t checked =
            (flags & kSecCSCheckAllArchitectures) != 0 ? s.slices.size() : 1;
        for (std::size_t i = 0; i < checked; ++i) {
            if (s.slices[i].cdhash != s.cdhash) return errSecCSSignatureFailed;
        }
    }
    if ((flags & kSecCSDoNotValidateResources) == 0) {
        std::vector<SealEntry> found;
        if (const OSStatus status = seal_bundle(staticCode->path, found); status != errSecSuccess) {
            return status;
        }
        if ((flags & kSecCSStrictValidate) != 0) {
            for (const SealEntry& e : found) {
                if (e.kind == SealEntry::Kind::link && !stays_inside(e.path, e.value)) {
                    return errSecCSInvalidSymlink;
                }
                if (e.kind == SealEntry::Kind::other) return errSecCSBadResource;
            }
        }
        if (found != s.seal) return errSecCSBadResource;
    }
    if (requirement != nullptr && !satisfies(s, *requirement)) return errSecCSReqFailed;
    return errSecSuccess;
}

OSStatus SecRequirementCopyString(SecRequirementRef requirement, SecCSFlags flags,
                                  CFStringRef* text) {
    if (requirement == nullptr) return errSecCSInvalidObjectRef;
    if (text == nullptr) return errSecParam;
    if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
    auto* string = new CFStringObject;
    if (requirement->by_team) {
        string->text = "identifier \"" + requirement->identifier +
                       "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
                       requirement->team + "\"";
    } else {
        string->text = "cdhash H\"" + requirement->cdhash + "\"";
    }
    *text = string;
    return errSecSuccess;
}

CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved) {
    if (reserved != nullptr) return nullptr;
    static const std::map<OSStatus, const char*> MESSAGES = {
        {errSecSuccess, "No error."},
        {errSecParam, "One or more parameters passed to a function were not valid."},
        {errSecCSUnimplemented, "unimplemented code signing feature"},
        {errSecCSInvalidObjectRef, "invalid API object reference"},
        {errSecCSInvalidFlags, "invalid or inappropriate API flag(s) specified"},
        {errSecCSStaticCodeNotFound, "cannot find code object on disk"},
        {errSecCSUnsigned, "code object is not signed at all"},
        {errSecCSSignatureFailed, "invalid signature (code or signature have been modified)"},
        {errSecCSSignatureNotVerifiable, "the code signature cannot be read"},
        {errSecCSSignatureUnsupported, "unsupported type or version of signature"},
        {errSecCSBadResource, "a sealed resource is missing or invalid"},
        {errSecCSReqFailed, "code failed to satisfy specified code requirement(s)"},
        {errSecCSInvalidSymlink, "invalid destination for symbolic link in bundle"},
    };
    auto* string = new CFStringObject;
    const auto it = MESSAGES.find(status);
    string->text = it != MESSAGES.end() ? it->second : "OSStatus " + std::to_string(status);
    return string;
}

}  // namespace zv::sec
