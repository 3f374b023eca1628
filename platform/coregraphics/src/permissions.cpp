// The grants a process holds: accessibility trust, and from macOS 10.15 posting and listening
// as grants of their own, each asked for without a prompt here (the world answers for the user).
#include "objects.h"

namespace zv::cg {

bool running_at_least(int major, int minor) {
    const WorldState& w = world();
    const int m = w.os_major.load();
    return m != major ? m > major : w.os_minor.load() >= minor;
}

namespace {

// A symbol of 10.15 called on an older system: the process would crash there.
void require_catalina(const char* what) {
    if (!running_at_least(10, 15)) fatal(what);
}

}  // namespace
}  // namespace zv::cg

extern "C" {

bool zv_cg_running_at_least(int major, int minor) {
    return zv::cg::running_at_least(major, minor);
}

bool CGPreflightPostEventAccess(void) {
    zv::cg::require_catalina("CGPreflightPostEventAccess: not before macOS 10.15");
    return zv::cg::world().post_access.load();
}

bool CGRequestPostEventAccess(void) {
    zv::cg::require_catalina("CGRequestPostEventAccess: not before macOS 10.15");
    return zv::cg::world().post_access.load();
}

bool CGPreflightListenEventAccess(void) {
    zv::cg::require_catalina("CGPreflightListenEventAccess: not before macOS 10.15");
    return zv::cg::world().listen_access.load();
}

bool CGRequestListenEventAccess(void) {
    zv::cg::require_catalina("CGRequestListenEventAccess: not before macOS 10.15");
    return zv::cg::world().listen_access.load();
}

}  // extern "C"
