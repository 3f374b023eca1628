#include <sck_model/foundation.h>

#include <unistd.h>

#include <cerrno>

#include "world_state.h"

namespace zv::sck {

NSError::NSError(std::string domain, NSInteger code, NSErrorUserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

NSErrorRef NSError::errorWithDomain(std::string domain, NSInteger code, NSErrorUserInfo userInfo) {
    return std::make_shared<const NSError>(std::move(domain), code, std::move(userInfo));
}

std::string NSError::localizedDescription() const {
    for (const auto& [key, value] : userInfo_) {
        if (key == NSLocalizedDescriptionKey) return value;
    }
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " +
           std::to_string(code_) + ".)";
}

std::string NSError::description() const {
    std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                       localizedDescription() + "\"";
    if (!userInfo_.empty()) {
        text += " UserInfo={";
        bool first = true;
        for (const auto& [key, value] : userInfo_) {
            if (!first) text += ", ";
            first = false;
            text += key + "=" + value;
        }
        text += "}";
    }
    return text;
}

NSProcessInfo& NSProcessInfo::processInfo() {
    static NSProcessInfo info;
    return info;
}

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const {
    return detail::world().os_version();
}

bool NSProcessInfo::isOperatingSystemAtLeastVersion(NSOperatingSystemVersion v) const {
    NSOperatingSystemVersion os = operatingSystemVersion();
    if (os.majorVersion != v.majorVersion) return os.majorVersion > v.majorVersion;
    if (os.minorVersion != v.minorVersion) return os.minorVersion > v.minorVersion;
    return os.patchVersion >= v.patchVersion;
}

int NSProcessInfo::processIdentifier() const {
    return static_cast<int>(::getpid());
}

std::string NSProcessInfo::processName() const {
    return program_invocation_short_name;
}

}  // namespace zv::sck
