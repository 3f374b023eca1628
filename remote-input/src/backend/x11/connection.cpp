#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <mutex>

namespace zv::x11 {
namespace {

int ignore_protocol_error(Display*, XErrorEvent*) {
    return 0;
}

int note_io_error(Display*) {
    // Returning hands over to the connection's exit handler, which marks it broken.
    return 0;
}

void mark_broken(Display*, void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

}  // namespace

void install_error_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignore_protocol_error);
        XSetIOErrorHandler(note_io_error);
    });
}

std::unique_ptr<Connection> Connection::open(const std::string& name, std::string* why) {
    install_error_handlers();
    const auto fail = [why](const char* text) {
        if (why != nullptr) *why = text;
        return nullptr;
    };
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) return fail("cannot open display");

    std::unique_ptr<Connection> connection(new Connection());
    connection->display_ = display;
    XSetIOErrorExitHandler(display, mark_broken, &connection->broken_);
    connection->name_ = DisplayString(display);

    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor) ||
        (major < 2 || (major == 2 && minor < 2))) {
        return fail("XTEST 2.2 missing");
    }
    int opcode = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) {
        return fail("XInput missing");
    }
    major = 2;
    minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        return fail("XInput 2.2 missing");
    }
    connection->xi_opcode_ = opcode;
    int xkb_major = XkbMajorVersion;
    int xkb_minor = XkbMinorVersion;
    int xkb_opcode = 0;
    if (!XkbQueryExtension(display, &xkb_opcode, &event_base, &error_base, &xkb_major,
                           &xkb_minor)) {
        return fail("XKEYBOARD missing");
    }
    // A client that uses XKB gets no core MappingNotify unless it asks for XKB's map
    // notifications; Xlib then hands them over as MappingNotify.
    XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    if (connection->broken()) return fail("cannot open display");
    return connection;
}

Connection::~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

bool Connection::broken() const {
    return broken_.load();
}

}  // namespace zv::x11
