// Stand-in for the static code-signing services of the Security framework: a bundle on disk as
// static code, its designated requirement, and validation of its signature, with the result
// codes and messages of the real framework. The signature a bundle carries is the model's own
// file, Contents/_CodeSignature/ZVSignature (its format is in docs/macos.md); a bundle without
// it is unsigned. Objects follow CoreFoundation's ownership rules (core_foundation.h).
#pragma once

#include <sec_model/core_foundation.h>

#include <cstdint>

namespace zv::sec {

using OSStatus = std::int32_t;
using SecCSFlags = std::uint32_t;

struct SecStaticCodeObject;
struct SecRequirementObject;
using SecStaticCodeRef = const SecStaticCodeObject*;
using SecRequirementRef = const SecRequirementObject*;

inline constexpr SecCSFlags kSecCSDefaultFlags = 0;
inline constexpr SecCSFlags kSecCSCheckAllArchitectures = 1u << 0;
inline constexpr SecCSFlags kSecCSDoNotValidateExecutable = 1u << 1;
inline constexpr SecCSFlags kSecCSDoNotValidateResources = 1u << 2;
inline constexpr SecCSFlags kSecCSBasicValidateOnly =
    kSecCSDoNotValidateExecutable | kSecCSDoNotValidateResources;
inline constexpr SecCSFlags kSecCSCheckNestedCode = 1u << 3;
inline constexpr SecCSFlags kSecCSStrictValidate = 1u << 4;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecCSUnimplemented = -67072;
inline constexpr OSStatus errSecCSInvalidObjectRef = -67071;
inline constexpr OSStatus errSecCSInvalidFlags = -67070;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSSignatureNotVerifiable = -67060;
inline constexpr OSStatus errSecCSSignatureUnsupported = -67059;
inline constexpr OSStatus errSecCSBadResource = -67054;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSInvalidSymlink = -67003;

// Static code for the bundle at `path` (one reference for the caller in *staticCode). Only
// kSecCSDefaultFlags is accepted. The signature is not read yet: an unsigned bundle makes
// static code too. errSecCSStaticCodeNotFound when nothing is at the path.
OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* staticCode);

// The requirement the code's signer designated for it (one reference for the caller): the
// bundle identifier and the signing Team ID, or for ad-hoc signed code (no Team ID) its exact
// code directory hash, so that nothing else satisfies it. The signature is read, not validated.
// errSecCSUnsigned for code that carries no signature at all.
OSStatus SecCodeCopyDesignatedRequirement(SecStaticCodeRef code, SecCSFlags flags,
                                          SecRequirementRef* requirement);

// Validates the code's signature: the code directory of the native architecture, of every
// architecture with kSecCSCheckAllArchitectures; every sealed resource unless
// kSecCSDoNotValidateResources; with kSecCSStrictValidate also that no symbolic link in the
// bundle leads out of it and that nothing but files, links and directories is in it; then that
// the code satisfies `requirement` when one is given (errSecCSReqFailed otherwise).
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                    SecRequirementRef requirement);

// The requirement in the requirement language (one reference for the caller); only
// kSecCSDefaultFlags.
OSStatus SecRequirementCopyString(SecRequirementRef requirement, SecCSFlags flags,
                                  CFStringRef* text);

// A text for `status` (one reference for the caller); "OSStatus <n>" for a code it does not
// know. `reserved` must be NULL.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

}  // namespace zv::sec
