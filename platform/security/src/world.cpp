#include "sec_world.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "signature.h"

namespace zv::sec_world {
namespace {

bool write_signature(const std::string& bundle, const Identity& identity,
                     const std::string& broken_architecture) {
    sec::Signature s;
    s.identifier = identity.identifier;
    s.team = identity.team;
    if (sec::seal_bundle(bundle, s.seal) != sec::errSecSuccess) return false;
    const std::string hash = sec::code_directory_hash(s);
    for (const std::string& arch : identity.architectures) {
        s.slices.push_back({arch, arch == broken_architecture ? std::string(16, '0') : hash});
    }
    const std::string dir = bundle + "/Contents/_CodeSignature";
    if (::mkdir((bundle + "/Contents").c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const std::string text = sec::encode_signature(s);
    const std::string path = bundle + "/" + sec::SIGNATURE_FILE;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && written;
}

}  // namespace

bool sign_bundle(const std::string& path, const Identity& identity) {
    return write_signature(path, identity, "");
}

bool sign_bundle_with_broken_slice(const std::string& path, const Identity& identity,
                                   const std::string& broken_architecture) {
    return write_signature(path, identity, broken_architecture);
}

}  // namespace zv::sec_world
