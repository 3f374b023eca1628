// Stand-in for the few CoreFoundation containers a sample's attachments come in: an array of
// dictionaries whose keys are strings and whose values here are numbers. Objects are owned by
// what hands them out (the "Get" rule): borrowed, valid as long as their owner.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zv::sck {

using Boolean = unsigned char;
using CFIndex = long;

struct CFStringObject {
    std::string text;
};
struct CFNumberObject {
    std::int64_t value = 0;
};
struct CFDictionaryObject {
    std::vector<std::pair<CFStringObject, CFNumberObject>> entries;
};
struct CFArrayObject {
    std::vector<CFDictionaryObject> values;
};
using CFStringRef = const CFStringObject*;
using CFNumberRef = const CFNumberObject*;
using CFDictionaryRef = const CFDictionaryObject*;
using CFArrayRef = const CFArrayObject*;

enum CFNumberType : CFIndex {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
};

CFIndex CFArrayGetCount(CFArrayRef theArray);
// Null past the end.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// The value whose key equals `key` (a CFStringRef; compared by contents), or null.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
// Stores the number converted to `theType` at `valuePtr`; false when it does not fit.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

}  // namespace zv::sck
