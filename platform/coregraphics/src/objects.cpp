#include "objects.h"

#include <cstdio>
#include <cstdlib>

namespace zv::cg {

void fatal(const char* what) {
    std::fprintf(stderr, "coregraphics: %s\n", what);
    std::abort();
}

void retain(Object* object) {
    object->references.fetch_add(1);
}

bool try_retain(Object* object) {
    long n = object->references.load();
    while (n > 0) {
        if (object->references.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
}

void release(Object* object) {
    if (object->references.fetch_sub(1) == 1) delete object;
}

}  // namespace zv::cg

extern "C" {

void CFRelease(CFTypeRef cf) {
    if (cf == nullptr) zv::cg::fatal("CFRelease(NULL)");
    zv::cg::release(static_cast<zv::cg::Object*>(const_cast<void*>(cf)));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding) {
    if (cStr == nullptr) return nullptr;
    auto* string = new ZvCFString;
    string->text = cStr;
    return string;
}

Boolean AXIsProcessTrusted(void) {
    return zv::cg::world().trusted.load() ? 1 : 0;
}

}  // extern "C"
