/* The part of IOKit the input helper uses: finding a service by class, opening a connection to
 * it, and releasing both. Usable from C99 and C++. */
#ifndef ZV_IOKITLIB_H
#define ZV_IOKITLIB_H

#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t mach_port_t;
typedef mach_port_t task_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_connect_t;
typedef int kern_return_t;
typedef kern_return_t IOReturn;

enum { KERN_SUCCESS = 0 };
#define kIOReturnSuccess ((IOReturn)0)
#define kIOReturnBadArgument ((IOReturn)0xE00002C2)
#define kIOReturnNotPermitted ((IOReturn)0xE00002E2)
#define MACH_PORT_NULL ((mach_port_t)0)
#define IO_OBJECT_NULL ((io_object_t)0)

/* The default main port; MACH_PORT_NULL means the same. */
extern const mach_port_t kIOMasterPortDefault;

/* The calling task's own port. */
mach_port_t mach_task_self(void);

/* A matching dictionary for services of class `name` (one reference for the caller). */
CFMutableDictionaryRef IOServiceMatching(const char* name);
/* The first service that matches, or IO_OBJECT_NULL; consumes one reference to `matching`.
 * The caller releases the service with IOObjectRelease. */
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);
/* A connection of `type` to the service; closed with IOServiceClose. */
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);
kern_return_t IOObjectRelease(io_object_t object);

#ifdef __cplusplus
}
#endif

#endif
