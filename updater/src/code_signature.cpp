#include "code_signature.h"

#include <sec_model/security.h>

#include <vector>

namespace zv::updater {
namespace {

using namespace zv::sec;

// One reference of a Create or Copy result, given up at the end of the scope.
template <class Ref>
class Owned {
public:
    Owned() = default;
    explicit Owned(Ref ref) : ref_(ref) {}
    ~Owned() {
        if (ref_ != nullptr) CFRelease(ref_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Ref get() const { return ref_; }
    Ref* out() { return &ref_; }  // only while empty

private:
    Ref ref_ = nullptr;
};

std::string message(OSStatus status) {
    std::string text;
    const Owned<CFStringRef> string(SecCopyErrorMessageString(status, nullptr));
    if (string.get() != nullptr) {
        const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string.get()),
                                                               kCFStringEncodingUTF8) +
                             1;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        if (CFStringGetCString(string.get(), buffer.data(), size, kCFStringEncodingUTF8)) {
            text = buffer.data();
        }
    }
    if (text.empty()) text = "code signing error";
    return text + " (OSStatus " + std::to_string(status) + ")";
}

OSStatus static_code(const std::string& path, Owned<SecStaticCodeRef>& code) {
    const Owned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
        static_cast<CFIndex>(path.size()), true));
    if (url.get() == nullptr) return errSecParam;
    return SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code.out());
}

}  // namespace

std::optional<std::string> signature_refusal(const std::string& installed,
                                             const std::string& update) {
    Owned<SecStaticCodeRef> installed_code;
    if (const OSStatus status = static_code(installed, installed_code); status != errSecSuccess) {
        return "cannot read the installed application's signature: " + message(status);
    }
    Owned<SecRequirementRef> requirement;
    const OSStatus designated = SecCodeCopyDesignatedRequirement(
        installed_code.get(), kSecCSDefaultFlags, requirement.out());
    if (designated == errSecCSUnsigned) return std::nullopt;
    // A signature that cannot be read names no signer: nothing may take its place.
    if (designated != errSecSuccess) {
        return "cannot read the installed application's requirement: " + message(designated);
    }

    Owned<SecStaticCodeRef> update_code;
    if (const OSStatus status = static_code(update, update_code); status != errSecSuccess) {
        return message(status);
    }
    const OSStatus valid = SecStaticCodeCheckValidity(
        update_code.get(), kSecCSCheckAllArchitectures | kSecCSStrictValidate, requirement.get());
    if (valid != errSecSuccess) return message(valid);
    return std::nullopt;
}

}  // namespace zv::updater
