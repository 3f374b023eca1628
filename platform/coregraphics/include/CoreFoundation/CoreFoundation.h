/* The part of CoreFoundation the input helper uses: reference-counted objects, strings for
 * run-loop mode names, mach ports wrapped as run-loop sources, and per-thread run loops.
 * Usable from C99 and C++. */
#ifndef ZV_COREFOUNDATION_H
#define ZV_COREFOUNDATION_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef const void* CFTypeRef;

typedef const struct ZvCFAllocator* CFAllocatorRef;
typedef const struct ZvCFString* CFStringRef;
typedef struct ZvCFMachPort* CFMachPortRef;
typedef struct ZvCFRunLoop* CFRunLoopRef;
typedef struct ZvCFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;
typedef const struct ZvCFNumber* CFNumberRef;
typedef CFTypeRef CFPropertyListRef;
typedef unsigned long CFTypeID;
typedef CFIndex CFNumberType;
typedef const struct ZvCFDictionary* CFDictionaryRef;
typedef struct ZvCFDictionary* CFMutableDictionaryRef;

enum { kCFStringEncodingUTF8 = 0x08000100 };
enum { kCFNumberSInt64Type = 4, kCFNumberDoubleType = 13 };

/* Drops one reference; the object is destroyed with the last one. NULL is a caller fault. */
void CFRelease(CFTypeRef cf);

/* A new string (one reference for the caller), or NULL for a NULL text. */
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);

/* The type of any object, to tell what a property list value is. */
CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFStringGetTypeID(void);
/* Converts the number to `theType` at `valuePtr`; false when the conversion loses value. */
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
/* The number the string begins with, after white space (as strtod reads it, in the POSIX
 * locale); 0.0 when it begins with none. */
double CFStringGetDoubleValue(CFStringRef str);

/* The user's preference `key` for the application, or for every application (the global
 * domain) with kCFPreferencesAnyApplication; one reference for the caller, or NULL when it is
 * not set. The value is whatever was stored: a number, a string, ... */
extern const CFStringRef kCFPreferencesAnyApplication;
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);

/* A source that services `port` when added to a run loop; it holds a reference to the port.
 * NULL when the source cannot be made. */
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);

/* The port receives nothing more, and its run-loop sources leave every run loop; the object
 * itself stays until its last release. A second call does nothing. */
void CFMachPortInvalidate(CFMachPortRef port);

/* The calling thread's run loop, made on first use; owned by the system, never released. */
CFRunLoopRef CFRunLoopGetCurrent(void);

/* The run loop keeps its own reference to the source and copies the mode name. */
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);

/* Runs the current thread's run loop in the default mode. Returns at once when no source is
 * attached in that mode, and otherwise only once every source is gone. */
void CFRunLoopRun(void);

#ifdef __cplusplus
}
#endif

#endif
