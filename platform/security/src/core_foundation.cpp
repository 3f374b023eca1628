#include <sec_model/core_foundation.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objects.h"

namespace zv::sec {
namespace {

std::atomic<long> LIVE_OBJECTS{0};
std::atomic<int> READ_ERROR{0};

}  // namespace

Object::Object() {
    LIVE_OBJECTS.fetch_add(1);
}

Object::~Object() {
    LIVE_OBJECTS.fetch_sub(1);
}

void fatal(const char* what) {
    std::fprintf(stderr, "security model: %s\n", what);
    std::abort();
}

int read_error() {
    return READ_ERROR.load();
}

void CFRelease(CFTypeRef cf) {
    if (cf == nullptr) fatal("CFRelease(NULL)");
    auto* object = static_cast<Object*>(const_cast<void*>(cf));
    const long before = object->references.fetch_sub(1);
    if (before <= 0) fatal("CFRelease of a released object");
    if (before == 1) delete object;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean) {
    if (buffer == nullptr || bufLen < 0) return nullptr;
    auto* url = new CFURLObject;
    url->path.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen));
    return url;
}

CFIndex CFStringGetLength(CFStringRef theString) {
    if (theString == nullptr) fatal("CFStringGetLength(NULL)");
    // UTF-16 code units: one per sequence, two for those beyond the basic plane.
    CFIndex units = 0;
    for (const unsigned char c : theString->text) {
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    if (theString == nullptr) fatal("CFStringGetCString(NULL)");
    if (buffer == nullptr || encoding != kCFStringEncodingUTF8) return false;
    const std::string& text = theString->text;
    if (bufferSize < 0 || static_cast<std::size_t>(bufferSize) < text.size() + 1) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace zv::sec

namespace zv::sec_world {

long live_objects();
void set_read_error(int error);

long live_objects() {
    return zv::sec::LIVE_OBJECTS.load();
}

void set_read_error(int error) {
    zv::sec::READ_ERROR.store(error);
}

}  // namespace zv::sec_world
