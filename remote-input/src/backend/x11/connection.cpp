#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "server_probe.h"
#include "service/log.h"

namespace zv::x11 {
namespace {

using Clock = std::chrono::steady_clock;

int ignore_protocol_error(Display*, XErrorEvent*) {
    return 0;
}

// Set on the connect thread while it is inside XOpenDisplay. The Display is not ours to give an
// exit handler yet, and its default one ends the process, so an I/O error there (the deadline
// shut the socket down) leaves XOpenDisplay at once. Nothing but Xlib's own C frames lies
// between, and Xlib holds none of its locks while it calls this handler.
thread_local sigjmp_buf* OPENING = nullptr;
thread_local Display* ABANDONED = nullptr;

int note_io_error(Display* display) {
    if (OPENING != nullptr) {
        ABANDONED = display;
        siglongjmp(*OPENING, 1);
    }
    // Returning hands over to the connection's exit handler, which marks it broken.
    return 0;
}

// The sockets of this process, by inode: the libraries make their own, and a socket made
// during a connect attempt can be told from every older one.
std::map<ino_t, int> open_sockets() {
    std::map<ino_t, int> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return sockets;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
        struct stat status {};
        if (::fstat(static_cast<int>(fd), &status) == 0 && S_ISSOCK(status.st_mode)) {
            sockets.emplace(status.st_ino, static_cast<int>(fd));
        }
    }
    ::closedir(dir);
    return sockets;
}

// Shuts down every socket not in `before` that is connected to `peer` (any peer when empty),
// so that a library's blocking connect on it returns.
void shut_down_new_sockets(const std::map<ino_t, int>& before, const std::string& peer) {
    for (const auto& [inode, fd] : open_sockets()) {
        if (before.count(inode) != 0) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        const std::string found(reinterpret_cast<const char*>(&address), length);
        if (peer.empty() ? length > sizeof(sa_family_t) : found == peer) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

// XOpenDisplay on a thread of its own, ended at `end`: its socket is then shut down, and the
// thread joined. Null when it failed or ran into the deadline (`timed_out`).
Display* open_display_by(const std::string& target, const std::string& peer, Clock::time_point end,
                         bool& timed_out) {
    struct Attempt {
        std::mutex lock;
        std::condition_variable done_cv;
        bool done = false;
        Display* display = nullptr;
        Display* abandoned = nullptr;
    } attempt;
    const std::map<ino_t, int> before = open_sockets();
    std::thread opener([&attempt, &target] {
        sigjmp_buf env;
        Display* volatile opened = nullptr;  // read after a longjmp
        if (sigsetjmp(env, 0) == 0) {
            OPENING = &env;
            opened = XOpenDisplay(target.empty() ? nullptr : target.c_str());
        }
        OPENING = nullptr;
        const std::lock_guard guard(attempt.lock);
        attempt.display = opened;
        attempt.abandoned = ABANDONED;
        ABANDONED = nullptr;
        attempt.done = true;
        attempt.done_cv.notify_all();
    });
    std::unique_lock guard(attempt.lock);
    if (!attempt.done_cv.wait_until(guard, end, [&] { return attempt.done; })) {
        timed_out = true;
        // The library may make its socket late (it tries more than one address): until the
        // thread is back, shut down whatever it has made.
        while (!attempt.done) {
            guard.unlock();
            shut_down_new_sockets(before, peer);
            guard.lock();
            attempt.done_cv.wait_for(guard, std::chrono::milliseconds(20),
                                     [&] { return attempt.done; });
        }
    }
    guard.unlock();
    opener.join();
    // A Display left inside XOpenDisplay cannot be closed (its locks are as the error left
    // them); only its socket is given back.
    if (attempt.abandoned != nullptr) {
        ::close(ConnectionNumber(attempt.abandoned));
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(attempt.abandoned);  // kept on purpose, with what it holds
#endif
    }
    if (attempt.display != nullptr && timed_out) {
        // Opened just as the deadline came: the socket may be shut down already.
        XCloseDisplay(attempt.display);
        return nullptr;
    }
    return attempt.display;
}

// The watcher of armed connections: one thread for the process, started on first use.
class Deadlines {
public:
    static Deadlines& instance() {
        static Deadlines* deadlines = new Deadlines();  // lives as long as its thread
        return *deadlines;
    }

    void arm(Connection* connection, Clock::time_point end) {
        std::lock_guard guard(lock_);
        armed_[connection] = end;
        if (!started_) {
            started_ = true;
            std::thread([this] { watch(); }).detach();
        }
        changed_.notify_all();
    }

    void disarm(Connection* connection) {
        std::lock_guard guard(lock_);
        armed_.erase(connection);
    }

private:
    void watch() {
        std::unique_lock guard(lock_);
        for (;;) {
            if (armed_.empty()) {
                changed_.wait(guard);
                continue;
            }
            Clock::time_point first = Clock::time_point::max();
            for (const auto& [connection, end] : armed_) first = std::min(first, end);
            if (Clock::now() < first) {
                changed_.wait_until(guard, first);
                continue;
            }
            const Clock::time_point now = Clock::now();
            for (auto it = armed_.begin(); it != armed_.end();) {
                if (it->second > now) {
                    ++it;
                    continue;
                }
                // Under the lock: the connection cannot be disarmed and closed meanwhile.
                it->first->shut_down_stalled();
                it = armed_.erase(it);
            }
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Connection*, Clock::time_point> armed_;
    bool started_ = false;
};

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
        // What Xlib and xcb print themselves (a refusal's reason, a request too long for a
        // broken connection's buffer) goes into the log, escaped.
        log::route_stray_standard_error();
        XInitThreads();
        XSetErrorHandler(ignore_protocol_error);
        XSetIOErrorHandler(note_io_error);
    });
}

std::unique_ptr<Connection> Connection::open(const std::string& name, std::string* why,
                                             bool* timed_out, std::chrono::milliseconds deadline) {
    install_error_handlers();
    bool late = false;
    const auto fail = [why, timed_out, &late](const std::string& text) {
        if (why != nullptr) *why = text;
        if (timed_out != nullptr) *timed_out = late;
        return nullptr;
    };
    if (timed_out != nullptr) *timed_out = false;
    const Clock::time_point end = Clock::now() + deadline;
    const char* env = std::getenv("DISPLAY");
    const std::string target = name.empty() ? (env != nullptr ? env : "") : name;
    // The authority file is read through a static buffer of libXau: one connection at a time.
    const std::lock_guard records(extension_records());
    std::string probe_why;
    std::string peer;
    switch (probe_server(target, deadline, &probe_why, &peer)) {
        case ProbeResult::Answers:
        case ProbeResult::Unchecked:
            break;
        case ProbeResult::Silent:
            late = true;
            return fail(probe_why);
        case ProbeResult::Refused:
        case ProbeResult::Garbage:
            return fail(probe_why);
    }
    // The same deadline holds for the library's own connect: the check answered, but what
    // answers the library's socket may not.
    Display* display = open_display_by(target, peer, end, late);
    if (display == nullptr) {
        return fail(late ? "display did not answer in time" : "cannot open display");
    }

    std::unique_ptr<Connection> connection(new Connection());
    connection->display_ = display;
    connection->fd_ = ConnectionNumber(display);
    XSetIOErrorExitHandler(display, mark_broken, &connection->broken_);
    connection->name_ = DisplayString(display);
    // The checks wait for replies: bounded by what is left of the deadline.
    connection->arm(end);
    struct Disarm {
        Connection& c;
        ~Disarm() { c.disarm(); }
    } disarm{*connection};
    // A server gone during the checks leaves the Display unusable: libXi, for one, reads the
    // reply of its version request without checking it came, so no call follows an I/O error.
    const auto gone = [&] {
        late = late || connection->stalled();
        return connection->broken();
    };
    const auto lost = [&] {
        return std::string(late ? "display did not answer in time" : "cannot open display");
    };

    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor) ||
        (major < 2 || (major == 2 && minor < 2))) {
        return fail(gone() ? lost() : "XTEST 2.2 missing");
    }
    int opcode = 0;
    if (gone()) return fail(lost());
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) {
        return fail(gone() ? lost() : "XInput missing");
    }
    if (gone()) return fail(lost());
    // XIQueryVersion's first request on a Display is libXi's own version query: make sure the
    // server is still there just before.
    XSync(display, False);
    if (gone()) return fail(lost());
    major = 2;
    minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        return fail(gone() ? lost() : "XInput 2.2 missing");
    }
    connection->xi_opcode_ = opcode;
    if (gone()) return fail(lost());
    int xkb_major = XkbMajorVersion;
    int xkb_minor = XkbMinorVersion;
    int xkb_opcode = 0;
    if (!XkbQueryExtension(display, &xkb_opcode, &event_base, &error_base, &xkb_major,
                           &xkb_minor)) {
        return fail(gone() ? lost() : "XKEYBOARD missing");
    }
    // A client that uses XKB gets no core MappingNotify unless it asks for XKB's map
    // notifications; Xlib then hands them over as MappingNotify. A new layout (setxkbmap, a
    // desktop's layout switcher) comes as a new keyboard instead.
    connection->xkb_event_ = event_base;
    const unsigned selected = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, selected, selected);
    if (gone()) return fail(lost());
    return connection;
}

Connection::~Connection() {
    // Also after an I/O error: closing runs the extensions' close hooks, which drop their
    // records of this Display before its address can be reused. Closing waits for the server
    // (a last round trip), as long as any request may.
    const std::lock_guard records(extension_records());
    if (display_ != nullptr) {
        arm(Clock::now() + CONNECT_DEADLINE);
        XCloseDisplay(display_);
    }
    disarm();
}

void Connection::arm(std::chrono::steady_clock::time_point end) {
    if (fd_ >= 0) Deadlines::instance().arm(this, end);
}

void Connection::disarm() {
    if (fd_ >= 0) Deadlines::instance().disarm(this);
}

void Connection::shut_down_stalled() {
    stalled_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
}

bool Connection::broken() const {
    // A read that met the end of the stream marks the xcb connection before Xlib has noticed.
    return broken_.load() ||
           (display_ != nullptr && xcb_connection_has_error(XGetXCBConnection(display_)) != 0);
}

}  // namespace zv::x11
