/* The interface is plain C: this translation unit only has to compile as C99. */
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/hidsystem/IOHIDLib.h>

int zv_coregraphics_c_header_check(void) {
    CGEventRef event = CGEventCreateKeyboardEvent(NULL, 0, true);
    CGEventMask mask = CGEventMaskBit(kCGEventKeyDown);
    int ok = event != NULL && mask != 0 && AXIsProcessTrusted() && !IsSecureEventInputEnabled();
    io_service_t service =
        IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kIOHIDSystemClass));
    io_connect_t connect = IO_OBJECT_NULL;
    bool caps = false;
    if (IOServiceOpen(service, mach_task_self(), kIOHIDParamConnectType, &connect) ==
        KERN_SUCCESS) {
        ok = ok && IOHIDGetModifierLockState(connect, kIOHIDCapsLockState, &caps) == KERN_SUCCESS;
        IOServiceClose(connect);
    }
    IOObjectRelease(service);
    ok = ok && (!zv_cg_running_at_least(10, 15) || CGPreflightPostEventAccess());
    if (event != NULL) CFRelease(event);
    return ok;
}
