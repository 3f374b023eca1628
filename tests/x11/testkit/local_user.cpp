#include "local_user.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <mutex>

namespace zv::x11test {
namespace {

int ignore_error(Display*, XErrorEvent*) {
    return 0;
}
int ignore_io_error(Display*) {
    return 0;
}
void keep_running(Display*, void*) {}

}  // namespace

void survive_server_loss(Display* display) {
    static std::once_flag ONCE;
    std::call_once(ONCE, [] {
        XSetErrorHandler(ignore_error);
        XSetIOErrorHandler(ignore_io_error);
    });
    XSetIOErrorExitHandler(display, keep_running, nullptr);
}

std::unique_ptr<LocalUser> LocalUser::open(const std::string& name, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    std::unique_ptr<LocalUser> user(new LocalUser());
    user->display_ = XOpenDisplay(name.c_str());
    if (user->display_ == nullptr) return fail("cannot open display " + name);
    survive_server_loss(user->display_);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(user->display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (std::strstr(devices[i].name, "XTEST") != nullptr) continue;
        if (devices[i].use == XISlaveKeyboard && user->keyboard_id_ < 0) {
            user->keyboard_id_ = devices[i].deviceid;
        }
        if (devices[i].use == XISlavePointer && user->pointer_id_ < 0) {
            user->pointer_id_ = devices[i].deviceid;
        }
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    if (user->keyboard_id_ < 0 || user->pointer_id_ < 0) return fail("no physical devices");
    user->keyboard_ = XOpenDevice(user->display_, static_cast<XID>(user->keyboard_id_));
    user->pointer_ = XOpenDevice(user->display_, static_cast<XID>(user->pointer_id_));
    if (user->keyboard_ == nullptr || user->pointer_ == nullptr) return fail("XOpenDevice failed");
    return user;
}

LocalUser::~LocalUser() {
    if (display_ == nullptr) return;
    if (keyboard_ != nullptr) XCloseDevice(display_, keyboard_);
    if (pointer_ != nullptr) XCloseDevice(display_, pointer_);
    XCloseDisplay(display_);
}

void LocalUser::key(KeySym sym, bool down) {
    key_code(XKeysymToKeycode(display_, sym), down);
}

void LocalUser::key_code(KeyCode code, bool down) {
    XTestFakeDeviceKeyEvent(display_, keyboard_, code, down ? True : False, nullptr, 0,
                            CurrentTime);
    XFlush(display_);
}

void LocalUser::chord(const std::vector<KeySym>& keys) {
    for (const KeySym sym : keys) key(sym, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
}

void LocalUser::button(unsigned number, bool down) {
    XTestFakeDeviceButtonEvent(display_, pointer_, number, down ? True : False, nullptr, 0,
                               CurrentTime);
    XFlush(display_);
}

void LocalUser::move_by(int dx, int dy) {
    int axes[2] = {dx, dy};
    XTestFakeDeviceMotionEvent(display_, pointer_, True, 0, axes, 2, CurrentTime);
    XFlush(display_);
}

void LocalUser::sync() {
    XSync(display_, False);
}

}  // namespace zv::x11test
