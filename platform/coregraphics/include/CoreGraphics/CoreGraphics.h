/* The part of CoreGraphics the input helper uses: input events, event taps, posting, and the
 * display queries. Usable from C99 and C++. */
#ifndef ZV_COREGRAPHICS_H
#define ZV_COREGRAPHICS_H

#include <stddef.h>
#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Enumerations with a fixed underlying integer: in C++ a distinct enum type that takes no plain
 * integer, in C the integer type with its constants. */
#ifdef __cplusplus
#define ZV_CG_ENUM(_type, _name) enum _name : _type
#else
#define ZV_CG_ENUM(_type, _name) \
    typedef _type _name;         \
    enum
#endif

typedef double CGFloat;
typedef struct CGPoint {
    CGFloat x;
    CGFloat y;
} CGPoint;
typedef struct CGSize {
    CGFloat width;
    CGFloat height;
} CGSize;
typedef struct CGRect {
    CGPoint origin;
    CGSize size;
} CGRect;

ZV_CG_ENUM(int32_t, CGError){
    kCGErrorSuccess = 0,
    kCGErrorFailure = 1000,
    kCGErrorIllegalArgument = 1001,
    kCGErrorInvalidConnection = 1002,
    kCGErrorInvalidContext = 1003,
    kCGErrorCannotComplete = 1004,
    kCGErrorNotImplemented = 1006,
    kCGErrorRangeCheck = 1007,
    kCGErrorTypeCheck = 1008,
    kCGErrorInvalidOperation = 1010,
    kCGErrorNoneAvailable = 1011,
};

typedef uint32_t CGDirectDisplayID;

/* ---- events ---- */

typedef struct ZvCGEvent* CGEventRef;
typedef struct ZvCGEventSource* CGEventSourceRef;
typedef struct ZvCGEventTapProxy* CGEventTapProxy;

typedef uint16_t CGKeyCode;
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;

ZV_CG_ENUM(uint32_t, CGEventType){
    kCGEventNull = 0, kCGEventLeftMouseDown = 1, kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3, kCGEventRightMouseUp = 4, kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6, kCGEventRightMouseDragged = 7, kCGEventKeyDown = 10,
    kCGEventKeyUp = 11, kCGEventFlagsChanged = 12, kCGEventScrollWheel = 22,
    kCGEventTabletPointer = 23, kCGEventTabletProximity = 24, kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26, kCGEventOtherMouseDragged = 27,
#ifdef __cplusplus
    /* Notifications a tap's callback receives when the system has turned the tap off. */
    kCGEventTapDisabledByTimeout = 0xFFFFFFFEu, kCGEventTapDisabledByUserInput = 0xFFFFFFFFu
#endif
};
#ifndef __cplusplus
/* C99 enumerators stop at INT_MAX. */
#define kCGEventTapDisabledByTimeout ((CGEventType)0xFFFFFFFEu)
#define kCGEventTapDisabledByUserInput ((CGEventType)0xFFFFFFFFu)
#endif

ZV_CG_ENUM(uint32_t, CGMouseButton){kCGMouseButtonLeft = 0, kCGMouseButtonRight = 1,
                                    kCGMouseButtonCenter = 2};

typedef uint64_t CGEventFlags;
enum {
    kCGEventFlagMaskAlphaShift = 0x00010000,
    kCGEventFlagMaskShift = 0x00020000,
    kCGEventFlagMaskControl = 0x00040000,
    kCGEventFlagMaskAlternate = 0x00080000,
    kCGEventFlagMaskCommand = 0x00100000
};

ZV_CG_ENUM(uint32_t, CGEventField){
    kCGMouseEventClickState = 1,         kCGMouseEventButtonNumber = 3,
    kCGKeyboardEventKeycode = 9,         kCGScrollWheelEventDeltaAxis1 = 11,
    kCGScrollWheelEventDeltaAxis2 = 12,  kCGEventSourceUserData = 42,
    kCGScrollWheelEventIsContinuous = 88};

/* Creating functions return a new event with one reference for the caller (CFRelease), or
 * NULL. An event's location starts at the pointer position unless it is given; CGEventCreate
 * reads it after the system has handled the events posted before. An empty event and a
 * keyboard event made without a source start with the system's modifier flags (the modifier
 * keys held, AlphaShift while Caps Lock is on), not with none; the empty event's, too, once
 * the events posted before are handled. */
CGEventRef CGEventCreate(CGEventSourceRef source);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);

void CGEventSetType(CGEventRef event, CGEventType type);
CGEventType CGEventGetType(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
CGEventFlags CGEventGetFlags(CGEventRef event);
CGPoint CGEventGetLocation(CGEventRef event);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
/* A keyboard event keeps at most 20 UTF-16 code units of the string; the rest is dropped. */
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString);
void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount maxStringLength,
                                     UniCharCount* actualStringLength, UniChar* unicodeString);

/* The modifier flags of a state table: the modifier keys the system holds down, plus
 * AlphaShift while Caps Lock is on. Caps Lock is the keyboard driver's state: the local user's
 * key toggles it, and so does IOHIDSetModifierLockState (IOKit); no posted event changes it,
 * whatever its type, key code or flags. */
ZV_CG_ENUM(int32_t, CGEventSourceStateID){kCGEventSourceStatePrivate = -1,
                                          kCGEventSourceStateCombinedSessionState = 0,
                                          kCGEventSourceStateHIDSystemState = 1};
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID);

/* ---- posting and taps ---- */

/* From macOS 10.15 posting events and listening to keyboard events are grants of their own:
 * Accessibility for posting (and for a tap that filters events), Input Monitoring for a tap that
 * sees key events. The preflight functions only ask; the request functions ask the user once
 * (the system prompt) and answer as the preflight does. Calling any of them on an older system
 * is a crash (the symbols are not there). */
bool CGPreflightPostEventAccess(void);
bool CGRequestPostEventAccess(void);
bool CGPreflightListenEventAccess(void);
bool CGRequestListenEventAccess(void);

ZV_CG_ENUM(uint32_t, CGEventTapLocation){kCGHIDEventTap = 0, kCGSessionEventTap = 1,
                                         kCGAnnotatedSessionEventTap = 2};
ZV_CG_ENUM(uint32_t, CGEventTapPlacement){kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1};
ZV_CG_ENUM(uint32_t, CGEventTapOptions){kCGEventTapOptionDefault = 0,
                                        kCGEventTapOptionListenOnly = 1};
typedef uint64_t CGEventMask;
#define CGEventMaskBit(eventType) ((CGEventMask)1 << (eventType))

/* Runs on the thread that runs the tap's run loop. Return the event to let it pass, a new
 * event to replace it (the system releases that one), or NULL to swallow it. */
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void* userInfo);

/* Hands a copy of the event to the system at `tap` and returns before any tap has seen it:
 * every enabled tap at that level or later sees it first, later, on its own run loop. The
 * caller keeps its reference. */
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

/* A new, enabled tap (one reference for the caller), or NULL when the process may not tap
 * input: from macOS 10.15 a tap that filters (kCGEventTapOptionDefault) needs the posting
 * grant and one whose mask holds key events (down, up, flags changed) needs the listening grant;
 * before 10.15 either needs accessibility trust. A listen-only tap of pointer events needs
 * nothing. It sees events only once its run-loop source runs. */
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);

/* ---- displays and the pointer ---- */

/* Fills up to maxDisplays ids in the system's order and stores their number; with a NULL
 * buffer stores the number of active displays. */
CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                               uint32_t* displayCount);
/* Global bounds in points; an empty rectangle for an unknown display. */
CGRect CGDisplayBounds(CGDirectDisplayID display);
/* The current mode's width and height: points in HiDPI modes, so not the backing pixels. */
size_t CGDisplayPixelsWide(CGDirectDisplayID display);
size_t CGDisplayPixelsHigh(CGDirectDisplayID display);

/* A display mode: its size in points and, in HiDPI modes, the larger backing size in pixels.
 * A CoreFoundation object. */
typedef struct ZvCGDisplayMode* CGDisplayModeRef;
/* The display's current mode with one reference for the caller, or NULL. */
CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display);
/* 0 for NULL. */
size_t CGDisplayModeGetWidth(CGDisplayModeRef mode);
size_t CGDisplayModeGetHeight(CGDisplayModeRef mode);
size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode);
size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode);
/* Drops one reference; NULL is allowed. */
void CGDisplayModeRelease(CGDisplayModeRef mode);
/* Moves the pointer without posting an event. */
CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition);

#ifdef __cplusplus
}
#endif

#endif
