#include <sck_model/core_foundation.h>

#include <limits>

namespace zv::sck {

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    return theArray == nullptr ? 0 : static_cast<CFIndex>(theArray->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    if (theArray == nullptr || idx < 0 || idx >= CFArrayGetCount(theArray)) return nullptr;
    return &theArray->values[static_cast<std::size_t>(idx)];
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    if (theDict == nullptr || key == nullptr) return nullptr;
    const auto& wanted = static_cast<CFStringRef>(key)->text;
    for (const auto& [k, v] : theDict->entries) {
        if (k.text == wanted) return &v;
    }
    return nullptr;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    if (number == nullptr || valuePtr == nullptr) return false;
    const std::int64_t v = number->value;
    switch (theType) {
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            if (v < std::numeric_limits<std::int32_t>::min() ||
                v > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
            *static_cast<std::int32_t*>(valuePtr) = static_cast<std::int32_t>(v);
            return true;
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType:
            *static_cast<std::int64_t*>(valuePtr) = v;
            return true;
    }
    return false;
}

}  // namespace zv::sck
