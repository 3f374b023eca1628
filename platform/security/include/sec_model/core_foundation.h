// Stand-in for the CoreFoundation the code-signing calls need: file URLs to name code, strings
// for error messages, and reference counting. Objects follow CoreFoundation's ownership rules:
// what a Create or Copy function returns belongs to the caller, who gives it up with CFRelease.
#pragma once

#include <cstdint>

namespace zv::sec {

using Boolean = unsigned char;
using CFIndex = long;
using UInt8 = std::uint8_t;
using CFStringEncoding = std::uint32_t;
using CFTypeRef = const void*;

inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

struct CFAllocatorObject;
using CFAllocatorRef = const CFAllocatorObject*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

struct CFURLObject;
struct CFStringObject;
using CFURLRef = const CFURLObject*;
using CFStringRef = const CFStringObject*;

// Drops one reference; the object goes with the last one. Releasing NULL, or an object whose
// last reference is gone, is a fault of the caller and ends the process, as it crashes a Mac.
void CFRelease(CFTypeRef cf);

// A file URL for the `bufLen` bytes at `buffer`, a path as the file system spells it (one
// reference for the caller); NULL for a NULL buffer or a negative length.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory);

// The number of UTF-16 code units of the string.
CFIndex CFStringGetLength(CFStringRef theString);
// The most bytes `length` UTF-16 code units can take in `encoding` (without the terminator).
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Copies the string, terminated, into `buffer`; false (and nothing usable there) when it does not
// fit into `bufferSize` bytes or the encoding is not UTF-8.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);

}  // namespace zv::sec
