// Stand-in for the parts of Foundation the capture library uses: the base object class, a
// mutual-exclusion lock, errors with ordered user info, and the run-time OS version test.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::sck {

using NSInteger = std::int64_t;
using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;

// Base of every platform object; objects are shared through std::shared_ptr, which plays the
// part of reference counting.
class NSObject {
public:
    virtual ~NSObject() = default;
};

// Non-recursive lock. Unlock on the thread that locked.
class NSLock {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";

// User-info entries as key and the value's textual description, in the dictionary's iteration
// order.
using NSErrorUserInfo = std::vector<std::pair<std::string, std::string>>;

class NSError;
using NSErrorRef = std::shared_ptr<const NSError>;

// Immutable error value; share it freely between threads.
class NSError : public NSObject {
public:
    NSError(std::string domain, NSInteger code, NSErrorUserInfo userInfo);
    static NSErrorRef errorWithDomain(std::string domain, NSInteger code,
                                      NSErrorUserInfo userInfo = {});

    const std::string& domain() const { return domain_; }
    NSInteger code() const { return code_; }
    const NSErrorUserInfo& userInfo() const { return userInfo_; }
    // The NSLocalizedDescriptionKey entry, or a generic text naming domain and code.
    std::string localizedDescription() const;
    // Error Domain=<domain> Code=<code> "<localized description>" UserInfo={k=v, ...}
    std::string description() const;

private:
    std::string domain_;
    NSInteger code_;
    NSErrorUserInfo userInfo_;
};

struct NSOperatingSystemVersion {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
};

// Process facts. The OS version is the simulated one (settable through the world).
class NSProcessInfo {
public:
    static NSProcessInfo& processInfo();
    NSOperatingSystemVersion operatingSystemVersion() const;
    bool isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const;
    int processIdentifier() const;
    std::string processName() const;
};

}  // namespace zv::sck
