/* ApplicationServices as the input helper sees it: CoreGraphics, CoreFoundation and the
 * accessibility trust query. Usable from C99 and C++. */
#ifndef ZV_APPLICATIONSERVICES_H
#define ZV_APPLICATIONSERVICES_H

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the process is trusted for accessibility. Only asks; never prompts the user. */
Boolean AXIsProcessTrusted(void);

/* Stands in for the compiler's run-time availability test (`__builtin_available(macOS 10.15, *)`,
 * `@available`), which only a Mac build has: whether the running system is at least that
 * version. Not part of any Apple framework. */
bool zv_cg_running_at_least(int major, int minor);

#ifdef __cplusplus
}
#endif

#endif
