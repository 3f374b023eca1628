/* The part of Carbon the input helper uses: whether some process has turned on Secure Event
 * Input (a password field, a terminal's secure keyboard entry, the login window). While it is
 * on, the system hands key events to the front application only: no event tap sees them,
 * whoever posted them. Usable from C99 and C++. */
#ifndef ZV_CARBON_H
#define ZV_CARBON_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

Boolean IsSecureEventInputEnabled(void);

#ifdef __cplusplus
}
#endif

#endif
