#include "recorder.h"

#include "local_user.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <clocale>
#include <cstdio>
#include <mutex>

namespace zv::x11test {

std::string describe(const Event& e) {
    char line[256];
    switch (e.kind) {
        case Event::Kind::Move:
            std::snprintf(line, sizeof line, "motion to (%d, %d) state 0x%x", e.x, e.y, e.state);
            break;
        case Event::Kind::Press:
        case Event::Kind::Release:
            std::snprintf(line, sizeof line, "button %u %s at (%d, %d) state 0x%x", e.detail,
                          e.kind == Event::Kind::Press ? "press" : "release", e.x, e.y, e.state);
            break;
        case Event::Kind::KeyDown:
        case Event::Kind::KeyUp: {
            std::string text;
            for (const char c : e.text) {
                if (c == '\r') {
                    text += "\\r";
                } else if (c == '\t') {
                    text += "\\t";
                } else if (static_cast<unsigned char>(c) < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    text += hex;
                } else {
                    text += c;
                }
            }
            const char* name = e.keysym != NoSymbol ? XKeysymToString(e.keysym) : nullptr;
            std::snprintf(line, sizeof line, "key %s keycode %u keysym %s state 0x%x%s%s%s",
                          e.kind == Event::Kind::KeyDown ? "press" : "release", e.detail,
                          name != nullptr ? name : "-", e.state, e.text.empty() ? "" : " text \"",
                          text.c_str(), e.text.empty() ? "" : "\"");
            break;
        }
    }
    return line;
}

std::unique_ptr<Recorder> Recorder::start(const std::string& name, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    static std::once_flag LOCALE_ONCE;
    std::call_once(LOCALE_ONCE, [] {
        // The input method decodes into the locale's encoding: UTF-8.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        XSetLocaleModifiers("@im=none");
    });
    std::unique_ptr<Recorder> r(new Recorder());
    r->display_ = XOpenDisplay(name.c_str());
    if (r->display_ == nullptr) return fail("cannot open display " + name);
    Display* d = r->display_;
    survive_server_loss(d);
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    r->window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen),
                               DisplayHeight(d, screen), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(d, r->window_);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == MapNotify && event.xmap.window == r->window_) break;
    }
    XSetInputFocus(d, r->window_, RevertToPointerRoot, CurrentTime);
    r->im_ = XOpenIM(d, nullptr, nullptr, nullptr);
    if (r->im_ == nullptr) return fail("XOpenIM failed");
    r->ic_ = XCreateIC(r->im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                       r->window_, XNFocusWindow, r->window_, nullptr);
    if (r->ic_ == nullptr) return fail("XCreateIC failed");
    XSetICFocus(r->ic_);
    int opcode = 0;
    int xkb_error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(d, &opcode, &r->xkb_event_, &xkb_error, &major, &minor)) {
        XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                              XkbModifierStateMask | XkbGroupStateMask);
        // Every keymap change, also one Xlib passes on as no MappingNotify (a key's explicit
        // components: its repeat set by the core request).
        XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    }
    // Fetch the keymap now, so the first key press is decoded with the mapping of its time.
    (void)XKeysymToKeycode(d, XK_a);
    XSync(d, False);
    if (::pipe2(r->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe failed");
    r->thread_ = std::thread([raw = r.get()] { raw->run(); });
    return r;
}

Recorder::~Recorder() {
    if (thread_.joinable()) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        if (::write(wake_[1], &byte, 1) < 0) {
        }
        thread_.join();
    }
    for (const int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
    if (ic_ != nullptr) XDestroyIC(ic_);
    if (im_ != nullptr) XCloseIM(im_);
    if (display_ != nullptr) XCloseDisplay(display_);
}

void Recorder::run() {
    Display* d = display_;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent x;
            XNextEvent(d, &x);
            if (XFilterEvent(&x, None)) continue;
            Event e;
            e.at = std::chrono::steady_clock::now();
            switch (x.type) {
                case MappingNotify: {
                    XRefreshKeyboardMapping(&x.xmapping);
                    log_.update([this] { ++mappings_; });
                    own_mods_ = 0;
                    own_group_ = 0;
                    continue;
                }
                case MotionNotify:
                    e.kind = Event::Kind::Move;
                    e.x = x.xmotion.x_root;
                    e.y = x.xmotion.y_root;
                    e.state = x.xmotion.state;
                    break;
                case ButtonPress:
                case ButtonRelease:
                    e.kind = x.type == ButtonPress ? Event::Kind::Press : Event::Kind::Release;
                    e.x = x.xbutton.x_root;
                    e.y = x.xbutton.y_root;
                    e.state = x.xbutton.state;
                    e.detail = x.xbutton.button;
                    break;
                case KeyPress:
                case KeyRelease: {
                    e.kind = x.type == KeyPress ? Event::Kind::KeyDown : Event::Kind::KeyUp;
                    e.x = x.xkey.x_root;
                    e.y = x.xkey.y_root;
                    e.state = x.xkey.state;
                    e.detail = x.xkey.keycode;
                    if (x.type == KeyPress) {
                        char buffer[64];
                        KeySym sym = NoSymbol;
                        Status status = 0;
                        const int n =
                            Xutf8LookupString(ic_, &x.xkey, buffer, sizeof buffer, &sym, &status);
                        e.keysym = sym;
                        if ((status == XLookupChars || status == XLookupBoth) && n > 0) {
                            e.text.assign(buffer, static_cast<std::size_t>(n));
                        }
                        KeySym own = NoSymbol;
                        unsigned consumed = 0;
                        if (XkbLookupKeySym(d, static_cast<KeyCode>(x.xkey.keycode),
                                            XkbBuildCoreState(own_mods_, own_group_), &consumed,
                                            &own) &&
                            own != NoSymbol) {
                            const int length = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(own),
                                                                  buffer, sizeof buffer);
                            // Controls other than Return and Tab are no text.
                            if (length > 1 && (static_cast<unsigned char>(buffer[0]) >= 0x20 ||
                                               buffer[0] == '\r' || buffer[0] == '\t')) {
                                e.own_text.assign(buffer, static_cast<std::size_t>(length - 1));
                            }
                        }
                    } else {
                        e.keysym = XLookupKeysym(&x.xkey, 0);
                    }
                    break;
                }
                default:
                    if (x.type == xkb_event_) {
                        const auto& xkb = reinterpret_cast<const XkbEvent&>(x);
                        if (xkb.any.xkb_type == XkbStateNotify) {
                            own_mods_ = xkb.state.mods;
                            own_group_ = xkb.state.group;
                        } else if (xkb.any.xkb_type == XkbMapNotify ||
                                   xkb.any.xkb_type == XkbNewKeyboardNotify) {
                            own_mods_ = 0;
                            own_group_ = 0;
                        }
                    }
                    continue;
            }
            if (!e.own_text.empty()) log_.update([&] { own_text_ += e.own_text; });
            log_.add(e, e.text);
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
    }
}

}  // namespace zv::x11test
