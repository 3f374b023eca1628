/* The interface is plain C: this translation unit only has to compile as C99. */
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

int zv_coregraphics_c_header_check(void) {
    CGEventRef event = CGEventCreateKeyboardEvent(NULL, 0, true);
    CGEventMask mask = CGEventMaskBit(kCGEventKeyDown);
    int ok = event != NULL && mask != 0 && AXIsProcessTrusted() && !IsSecureEventInputEnabled();
    if (event != NULL) CFRelease(event);
    return ok;
}
