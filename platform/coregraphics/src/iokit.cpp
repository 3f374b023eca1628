// The HID system service and its parameter connection: the only IOKit service this world has.
// Caps Lock's state lives here, as it does in the keyboard driver.
#include <IOKit/hidsystem/IOHIDLib.h>

#include <algorithm>
#include <cstring>

#include "objects.h"

using zv::cg::world;
using zv::cg::WorldState;

namespace {

bool listed(const std::vector<io_object_t>& objects, io_object_t object) {
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

}  // namespace

extern "C" {

const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

mach_port_t mach_task_self(void) {
    return 0x103;  // any fixed number: the world has one task
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (name == nullptr) return nullptr;
    auto* matching = new ZvCFDictionary;
    matching->class_name = name;
    return matching;
}

io_service_t IOServiceGetMatchingService(mach_port_t, CFDictionaryRef matching) {
    if (matching == nullptr) return IO_OBJECT_NULL;
    const bool hid_system = matching->class_name == kIOHIDSystemClass;
    CFRelease(matching);
    if (!hid_system) return IO_OBJECT_NULL;
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    const io_object_t service = w.next_io++;
    w.io_services.push_back(service);
    return service;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type,
                            io_connect_t* connect) {
    if (connect == nullptr) return kIOReturnBadArgument;
    *connect = IO_OBJECT_NULL;
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (!listed(w.io_services, service) || type != kIOHIDParamConnectType) {
        return kIOReturnBadArgument;
    }
    if (w.fail_hid_open) return kIOReturnNotPermitted;
    *connect = w.next_io++;
    w.io_connections.push_back(*connect);
    return KERN_SUCCESS;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (!listed(w.io_connections, connect)) return kIOReturnBadArgument;
    std::erase(w.io_connections, connect);
    return KERN_SUCCESS;
}

kern_return_t IOObjectRelease(io_object_t object) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (!listed(w.io_services, object)) return kIOReturnBadArgument;
    std::erase(w.io_services, object);
    return KERN_SUCCESS;
}

kern_return_t IOHIDGetModifierLockState(io_connect_t handle, int selector, bool* state) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (state == nullptr || !listed(w.io_connections, handle)) return kIOReturnBadArgument;
    if (selector != kIOHIDCapsLockState) return kIOReturnBadArgument;
    *state = w.caps_lock;
    return KERN_SUCCESS;
}

kern_return_t IOHIDSetModifierLockState(io_connect_t handle, int selector, bool state) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (!listed(w.io_connections, handle) || selector != kIOHIDCapsLockState) {
        return kIOReturnBadArgument;
    }
    w.caps_lock = state;
    return KERN_SUCCESS;
}

}  // extern "C"
