#include "backend/mac/mac_grants.h"

#include <ApplicationServices/ApplicationServices.h>

namespace zv::mac {

bool catalina_or_later() {
#if defined(__APPLE__)
    if (__builtin_available(macOS 10.15, *)) return true;
    return false;
#else
    return zv_cg_running_at_least(10, 15);
#endif
}

bool post_event_access() {
    if (catalina_or_later()) return CGPreflightPostEventAccess();
    return AXIsProcessTrusted();
}

bool listen_event_access() {
    if (catalina_or_later()) return CGPreflightListenEventAccess();
    return AXIsProcessTrusted();
}

}  // namespace zv::mac
