#include "backend/mac/mac_caps_lock.h"

#include <IOKit/IOKitLib.h>
#include <IOKit/hidsystem/IOHIDLib.h>

#include <utility>

namespace zv::mac {
namespace {

// A scoped IOKit object: released (a service) or closed (a connection) on every return path.
template <kern_return_t (*Release)(io_object_t)>
class IoOwner {
public:
    IoOwner() = default;
    explicit IoOwner(io_object_t object) : object_(object) {}
    ~IoOwner() {
        if (object_ != IO_OBJECT_NULL) Release(object_);
    }
    IoOwner(const IoOwner&) = delete;
    IoOwner& operator=(const IoOwner&) = delete;
    io_object_t get() const { return object_; }
    io_object_t* out() { return &object_; }

private:
    io_object_t object_ = IO_OBJECT_NULL;
};

using Service = IoOwner<IOObjectRelease>;
using Connection = IoOwner<IOServiceClose>;

}  // namespace

void toggle_caps_lock() {
    // The matching dictionary is consumed by the call.
    const Service service(
        IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kIOHIDSystemClass)));
    if (service.get() == IO_OBJECT_NULL) return;
    Connection connection;
    if (IOServiceOpen(service.get(), mach_task_self(), kIOHIDParamConnectType, connection.out()) !=
        KERN_SUCCESS) {
        return;
    }
    bool on = false;
    if (IOHIDGetModifierLockState(connection.get(), kIOHIDCapsLockState, &on) != KERN_SUCCESS) {
        return;
    }
    IOHIDSetModifierLockState(connection.get(), kIOHIDCapsLockState, !on);
}

}  // namespace zv::mac
