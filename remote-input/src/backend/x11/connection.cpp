#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>

#include "server_probe.h"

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

// Xext and libXi keep per-Display extension records in process-wide lists, found by the
// Display's address, with a last-used cache read without their lock. The backend and the lock
// open and close connections on two threads, and a closed Display's address is soon handed to
// a new one: opening (where the records are made) and closing (where the close hooks drop them)
// are done one connection at a time so no thread finds a record being made or dropped.
// Recursive: a failed open closes its Display while holding it.
std::recursive_mutex& extension_records() {
    static std::recursive_mutex LOCK;
    return LOCK;
}

}  // namespace

void install_error_handlers() {
    static std::once_flag ONCE;
    std::call_once(ONCE, [] {
        XInitThreads();
        XSetErrorHandler(ignore_protocol_error);
        XSetIOErrorHandler(note_io_error);
    });
}

std::unique_ptr<Connection> Connection::open(const std::string& name, std::string* why,
                                             bool* timed_out) {
    install_error_handlers();
    const auto fail = [why](const std::string& text) {
        if (why != nullptr) *why = text;
        return nullptr;
    };
    if (timed_out != nullptr) *timed_out = false;
    const char* env = std::getenv("DISPLAY");
    const std::string target = name.empty() ? (env != nullptr ? env : "") : name;
    // The authority file is read through a static buffer of libXau: one connection at a time.
    const std::lock_guard records(extension_records());
    std::string probe_why;
    switch (probe_server(target, CONNECT_DEADLINE, &probe_why)) {
        case ProbeResult::Answers:
        case ProbeResult::Unchecked:
            break;
        case ProbeResult::Silent:
            if (timed_out != nullptr) *timed_out = true;
            return fail(probe_why);
        case ProbeResult::Refused:
        case ProbeResult::Garbage:
            return fail(probe_why);
    }
    Display* display = XOpenDisplay(target.empty() ? nullptr : target.c_str());
    if (display == nullptr) return fail("cannot open display");

    std::unique_ptr<Connection> connection(new Connection());
    connection->display_ = display;
    XSetIOErrorExitHandler(display, mark_broken, &connection->broken_);
    connection->name_ = DisplayString(display);
    // A server gone during the checks leaves the Display unusable: libXi, for one, reads the
    // reply of its version request without checking it came, so no call follows an I/O error.
    const auto gone = [&] { return connection->broken(); };

    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor) ||
        (major < 2 || (major == 2 && minor < 2))) {
        return fail("XTEST 2.2 missing");
    }
    int opcode = 0;
    if (gone()) return fail("cannot open display");
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) {
        return fail("XInput missing");
    }
    if (gone()) return fail("cannot open display");
    // XIQueryVersion's first request on a Display is libXi's own version query: make sure the
    // server is still there just before.
    XSync(display, False);
    if (gone()) return fail("cannot open display");
    major = 2;
    minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        return fail("XInput 2.2 missing");
    }
    connection->xi_opcode_ = opcode;
    if (gone()) return fail("cannot open display");
    int xkb_major = XkbMajorVersion;
    int xkb_minor = XkbMinorVersion;
    int xkb_opcode = 0;
    if (!XkbQueryExtension(display, &xkb_opcode, &event_base, &error_base, &xkb_major,
                           &xkb_minor)) {
        return fail("XKEYBOARD missing");
    }
    // A client that uses XKB gets no core MappingNotify unless it asks for XKB's map
    // notifications; Xlib then hands them over as MappingNotify. A new layout (setxkbmap, a
    // desktop's layout switcher) comes as a new keyboard instead.
    connection->xkb_event_ = event_base;
    const unsigned selected = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, selected, selected);
    if (connection->broken()) return fail("cannot open display");
    return connection;
}

Connection::~Connection() {
    // Also after an I/O error: closing runs the extensions' close hooks, which drop their
    // records of this Display before its address can be reused.
    const std::lock_guard records(extension_records());
    if (display_ != nullptr) XCloseDisplay(display_);
}

bool Connection::broken() const {
    // A read that met the end of the stream marks the xcb connection before Xlib has noticed.
    return broken_.load() ||
           (display_ != nullptr && xcb_connection_has_error(XGetXCBConnection(display_)) != 0);
}

}  // namespace zv::x11
