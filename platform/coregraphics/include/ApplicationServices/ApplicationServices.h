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

#ifdef __cplusplus
}
#endif

#endif
