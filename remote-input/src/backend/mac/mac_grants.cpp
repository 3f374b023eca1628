#include "backend/mac/mac_grants.h"

#include <ApplicationServices/ApplicationServices.h>

// The run-time test of the running macOS, written as the condition of an `if` so that on a Mac
// the compiler sees every call of a 10.15 function inside its guard
// (-Werror=unguarded-availability-new); off a Mac the simulated world answers.
#if defined(__APPLE__)
#define ZV_MACOS_10_15_OR_LATER() __builtin_available(macOS 10.15, *)
#else
#define ZV_MACOS_10_15_OR_LATER() zv_cg_running_at_least(10, 15)
#endif

namespace zv::mac {

bool catalina_or_later() {
    if (ZV_MACOS_10_15_OR_LATER()) return true;
    return false;
}

bool post_event_access() {
    if (ZV_MACOS_10_15_OR_LATER()) return CGPreflightPostEventAccess();
    return AXIsProcessTrusted();
}

bool listen_event_access() {
    if (ZV_MACOS_10_15_OR_LATER()) return CGPreflightListenEventAccess();
    return AXIsProcessTrusted();
}

}  // namespace zv::mac
