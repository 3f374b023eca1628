#include "devices.h"

#include <X11/extensions/XInput.h>

#include <cstring>

namespace zv::x11 {

bool is_xtest_device(Display* display, const XIDeviceInfo& info) {
    static const char* const XTEST_PROPERTY = "XTEST Device";
    const Atom property = XInternAtom(display, XTEST_PROPERTY, True);
    if (property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Status status = XIGetProperty(display, info.deviceid, property, 0, 1, False,
                                            AnyPropertyType, &type, &format, &items, &after, &data);
        if (data != nullptr) XFree(data);
        if (status == Success && type != None) return true;
    }
    return std::strstr(info.name, "XTEST") != nullptr;
}

XTestHeld xtest_held(Display* display) {
    XTestHeld held;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (devices == nullptr) return held;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& info = devices[i];
        if (info.use != XISlavePointer && info.use != XISlaveKeyboard) continue;
        if (!is_xtest_device(display, info)) continue;
        XDevice* device = XOpenDevice(display, static_cast<XID>(info.deviceid));
        if (device == nullptr) continue;
        if (XDeviceState* state = XQueryDeviceState(display, device)) {
            const auto* part = reinterpret_cast<const char*>(state->data);
            for (int c = 0; c < state->num_classes; ++c) {
                const auto* any = reinterpret_cast<const XInputClass*>(part);
                if (any->c_class == KeyClass) {
                    const auto* keys = reinterpret_cast<const XKeyState*>(any);
                    for (int b = 0; b < 32; ++b) held.keys[b] |= keys->keys[b];
                } else if (any->c_class == ButtonClass) {
                    const auto* buttons = reinterpret_cast<const XButtonState*>(any);
                    for (int n = 1; n < 32 && n <= buttons->num_buttons; ++n) {
                        if ((buttons->buttons[n / 8] & (1 << (n % 8))) != 0)
                            held.buttons |= 1u << n;
                    }
                }
                part += any->length;
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, device);
    }
    XIFreeDeviceInfo(devices);
    return held;
}

}  // namespace zv::x11
