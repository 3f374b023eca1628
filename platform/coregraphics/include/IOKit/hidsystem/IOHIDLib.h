/* The HID system's parameter connection: the lock states of the modifier keys (Caps Lock) as
 * the keyboard driver keeps them. Setting one is what pressing the key does: the state, the
 * key's light, and the AlphaShift flag of every key event after it change together. Usable
 * from C99 and C++. */
#ifndef ZV_IOHIDLIB_H
#define ZV_IOHIDLIB_H

#include <stdbool.h>

#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The class of the HID system service, and the connection type that reaches its parameters. */
#define kIOHIDSystemClass "IOHIDSystem"
enum { kIOHIDParamConnectType = 1 };

enum { kIOHIDCapsLockState = 0x00000001, kIOHIDNumLockState = 0x00000002 };

kern_return_t IOHIDGetModifierLockState(io_connect_t handle, int selector, bool* state);
kern_return_t IOHIDSetModifierLockState(io_connect_t handle, int selector, bool state);

#ifdef __cplusplus
}
#endif

#endif
