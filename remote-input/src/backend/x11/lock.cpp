#include "lock.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <zv/os_error.h>

#include "connection.h"
#include "devices.h"
#include "keymap.h"
#include "service/backend.h"
#include "service/input_state.h"
#include "service/log.h"

namespace zv::x11 {

// Wanted state, written by engage/release under `lock`; the thread applies it and reports back.
struct InputLock::Shared {
    explicit Shared(std::shared_ptr<HotkeyFlag> flag) : hotkey(std::move(flag)) {}
    ~Shared() {
        for (const int fd : {wake_read, wake_write}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Read by the thread on every key without taking `lock`.
    std::atomic<bool> locked{false};
    const std::shared_ptr<HotkeyFlag> hotkey;
    std::mutex lock;
    std::condition_variable applied_cv;
    bool want = false;
    bool quit = false;      // the lock's owner is gone: the thread ends
    bool finished = false;  // the thread has ended, its connection closed
    std::string display_name;
    std::uint64_t requested = 0;
    std::uint64_t applied = 0;
    // By when the request asked for must be applied; later, the thread's wait is cut short.
    std::chrono::steady_clock::time_point apply_end{};
    bool grabbed_all = false;
    int wake_read = -1;
    int wake_write = -1;
    bool started = false;
};

namespace {

constexpr auto APPLY_LIMIT = std::chrono::seconds(2);

[[noreturn]] void spawn_failed(const std::system_error& error) {
    // Through the log: standard error may be the log's own pipe by now.
    log::error("failed to spawn thread: " + os_error_text(error.code().value()));
    log::flush();
    std::_Exit(EXIT_FAILURE);
}

// The release hotkey is Ctrl+Shift with the key at the Q position, on every layout and group.
KeyCode hotkey_code(Display* display) {
    return key_positions(display)[key_position(Key::Q)];
}

class Grabber {
public:
    explicit Grabber(const InputLock::Shared& shared)
        : locked_(shared.locked), hotkey_(shared.hotkey) {}

    // Applies the wanted state. Returns whether every physical device is grabbed (true too
    // when unlocking succeeded).
    bool apply(bool want, const std::string& name, std::chrono::steady_clock::time_point end) {
        const Bound bound(*this, end);
        if (connection_ && (connection_->broken() || name_ != name)) drop();
        if (!want) {
            // Nothing is kept open while unlocked: the next engagement connects afresh, to
            // whatever server the helper then uses.
            ungrab_all();
            drop();
            return true;
        }
        if (!connection_) {
            std::string why;
            connection_ = Connection::open(name, &why);
            if (!connection_) {
                // Retried every watchdog cycle: said once until it works again.
                if (!unavailable_) log::error("input lock unavailable: " + why);
                unavailable_ = true;
                return false;
            }
            unavailable_ = false;
            name_ = name;
            connection_->arm(bound.end);
            select_hierarchy();
            q_code_ = hotkey_code(connection_->display());
        }
        return grab_all();
    }

    bool connected() const { return connection_ != nullptr; }
    void close() { drop(); }
    // Poll said the server hung up: nothing more comes on this connection.
    void hung_up() {
        if (connection_) connection_->note_hangup();
    }

    int fd() const { return connection_ ? ConnectionNumber(connection_->display()) : -1; }

    // Handles everything queued on the connection. `locked` is the wanted state.
    void process_events(bool locked) {
        if (!connection_) return;
        const Bound bound(*this);
        Display* display = connection_->display();
        while (!connection_->broken() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                q_code_ = hotkey_code(display);
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != connection_->xi_opcode())
                continue;
            if (!XGetEventData(display, &event.xcookie)) continue;
            if (event.xcookie.evtype == XI_HierarchyChanged) {
                if (locked) grab_all();
            } else if (event.xcookie.evtype == XI_KeyPress ||
                       event.xcookie.evtype == XI_KeyRelease) {
                key_event(*static_cast<XIDeviceEvent*>(event.xcookie.data),
                          event.xcookie.evtype == XI_KeyPress);
            }
            XFreeEventData(display, &event.xcookie);
        }
        if (connection_->broken()) drop();
    }

private:
    // No wait on the server outlasts CONNECT_DEADLINE (or the end a request gives): a server
    // that keeps the thread waiting (another client's server grab) loses this connection, and
    // the lock is taken again on a retry once it answers.
    struct Bound {
        explicit Bound(Grabber& g,
                       std::chrono::steady_clock::time_point e = std::chrono::steady_clock::now() +
                                                                 CONNECT_DEADLINE)
            : grabber(g), end(e) {
            if (grabber.connection_) grabber.connection_->arm(end);
        }
        ~Bound() {
            if (grabber.connection_) grabber.connection_->disarm();
        }
        Grabber& grabber;
        const std::chrono::steady_clock::time_point end;
    };

    void drop() {
        connection_.reset();
        grabbed_.clear();
        held_ctrl_ = held_shift_ = 0;
    }

    void select_hierarchy() {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(connection_->display(), connection_->root(), &mask, 1);
    }

    bool grab_all() {
        Display* display = connection_->display();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        if (devices == nullptr) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XISetMask(bits, XI_KeyRelease);
        XISetMask(bits, XI_ButtonPress);
        XISetMask(bits, XI_ButtonRelease);
        XISetMask(bits, XI_Motion);
        XIEventMask mask{0, static_cast<int>(sizeof bits), bits};
        bool all = true;
        std::set<int> present;
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& info = devices[i];
            if (info.use != XISlavePointer && info.use != XISlaveKeyboard &&
                info.use != XIFloatingSlave) {
                continue;
            }
            if (is_xtest_device(display, info)) continue;
            present.insert(info.deviceid);
            mask.deviceid = info.deviceid;
            const Status status =
                XIGrabDevice(display, info.deviceid, connection_->root(), CurrentTime, None,
                             XIGrabModeAsync, XIGrabModeAsync, False, &mask);
            if (status == Success) {
                grabbed_.insert(info.deviceid);
                refused_.erase(info.deviceid);
            } else {
                all = false;
                // Another client holds it; retried every watchdog cycle, said once.
                if (refused_.insert(info.deviceid).second) {
                    log::warn("input lock: device " + std::to_string(info.deviceid) +
                              " could not be grabbed (status " + std::to_string(status) +
                              "), retrying");
                }
            }
        }
        XIFreeDeviceInfo(devices);
        std::erase_if(grabbed_, [&](int id) { return present.count(id) == 0; });
        std::erase_if(refused_, [&](int id) { return present.count(id) == 0; });
        XSync(display, False);
        if (all && had_refusals_) log::info("input lock: every device grabbed");
        had_refusals_ = !all;
        return all && !connection_->broken();
    }

    void ungrab_all() {
        if (!connection_) return;
        Display* display = connection_->display();
        for (const int id : grabbed_) XIUngrabDevice(display, id, CurrentTime);
        grabbed_.clear();
        held_ctrl_ = held_shift_ = 0;
        XSync(display, False);
    }

    void key_event(const XIDeviceEvent& event, bool press) {
        const KeySym sym =
            XkbKeycodeToKeysym(connection_->display(), static_cast<KeyCode>(event.detail), 0, 0);
        const int step = press ? 1 : -1;
        if (sym == XK_Control_L || sym == XK_Control_R) held_ctrl_ = std::max(0, held_ctrl_ + step);
        if (sym == XK_Shift_L || sym == XK_Shift_R) held_shift_ = std::max(0, held_shift_ + step);
        if (!press || !locked_.load()) return;
        if (event.detail != q_code_ || q_code_ == 0) return;
        // The event's own state, or what this connection saw pressed on the grabbed keyboards.
        const int effective = event.mods.effective;
        const bool ctrl = (effective & ControlMask) != 0 || held_ctrl_ > 0;
        const bool shift = (effective & ShiftMask) != 0 || held_shift_ > 0;
        if (ctrl && shift && hotkey_) hotkey_->raise();
    }

    const std::atomic<bool>& locked_;
    const std::shared_ptr<HotkeyFlag> hotkey_;
    std::unique_ptr<Connection> connection_;
    std::string name_;  // as asked for, to notice a request for another server
    std::set<int> grabbed_;
    std::set<int> refused_;  // devices whose grab failed, warned of
    bool had_refusals_ = false;
    bool unavailable_ = false;  // the last connection attempt failed, logged
    KeyCode q_code_ = 0;
    int held_ctrl_ = 0;
    int held_shift_ = 0;
};

void wake(const InputLock::Shared& s) {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    if (::write(s.wake_write, &byte, 1) < 0) {
    }
}

void lock_thread_main(const std::shared_ptr<InputLock::Shared>& shared) {
    InputLock::Shared& s = *shared;
    Grabber grabber(s);
    std::uint64_t seen = 0;
    bool want = false;
    for (;;) {
        std::string name;
        std::uint64_t requested = 0;
        std::chrono::steady_clock::time_point end;
        {
            std::lock_guard guard(s.lock);
            if (s.quit) break;
            want = s.want;
            name = s.display_name;
            requested = s.requested;
            end = s.apply_end;
        }
        if (requested != seen) {
            const bool ok = grabber.apply(want, name, end);
            seen = requested;
            std::lock_guard guard(s.lock);
            s.applied = requested;
            s.grabbed_all = ok;
            s.applied_cv.notify_all();
        }
        pollfd fds[2] = {{s.wake_read, POLLIN, 0}, {grabber.fd(), POLLIN, 0}};
        const nfds_t n = fds[1].fd >= 0 ? 2 : 1;
        // Events queued by Xlib during a request are not visible to poll; look first.
        grabber.process_events(want);
        if (want && !grabber.connected()) {
            // The server went away: the lock holds nowhere until a retry takes it again.
            std::lock_guard guard(s.lock);
            s.grabbed_all = false;
        }
        if (::poll(fds, n, -1) < 0) continue;
        if (n == 2 && (fds[1].revents & (POLLHUP | POLLERR)) != 0) grabber.hung_up();
        if ((fds[0].revents & POLLIN) != 0) {
            char buffer[64];
            while (::read(s.wake_read, buffer, sizeof buffer) > 0) {
            }
        }
        grabber.process_events(want);
    }
    // Closing the connection ends every grab on it.
    grabber.close();
    std::lock_guard guard(s.lock);
    s.finished = true;
    s.applied_cv.notify_all();
}

}  // namespace

InputLock::InputLock(std::shared_ptr<HotkeyFlag> hotkey)
    : shared_(std::make_shared<Shared>(std::move(hotkey))) {}

InputLock::~InputLock() {
    Shared& s = *shared_;
    std::unique_lock guard(s.lock);
    if (!s.started) return;
    s.quit = true;
    s.locked.store(false);
    wake(s);
    const bool ended = s.applied_cv.wait_for(guard, APPLY_LIMIT, [&] { return s.finished; });
    guard.unlock();
    // The thread ends within the limit unless it is stuck in a call to a server that stopped
    // answering. It is then left behind, and that is safe: it uses only its own connection, its
    // own share of the state and the log (whose sinks outlive every thread), and on its next
    // look at the state it sees `quit`, closes its connection and ends.
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

bool InputLock::engaged() const {
    return shared_->locked.load();
}

bool InputLock::request(bool want, const std::string& name,
                        std::chrono::steady_clock::time_point end) {
    Shared& s = *shared_;
    std::unique_lock guard(s.lock);
    if (!s.started && !want) return true;
    if (!s.started) {
        int fds[2];
        if (::pipe(fds) != 0) spawn_failed(std::system_error(errno, std::generic_category()));
        for (const int fd : fds) {
            (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
            (void)::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
        s.wake_read = fds[0];
        s.wake_write = fds[1];
        try {
            thread_ = std::thread(lock_thread_main, shared_);
        } catch (const std::system_error& error) {
            spawn_failed(error);
        }
        s.started = true;
    }
    s.want = want;
    if (!name.empty()) s.display_name = name;
    s.apply_end = end;
    const std::uint64_t ticket = ++s.requested;
    wake(s);
    s.applied_cv.wait_for(guard, APPLY_LIMIT, [&] { return s.applied >= ticket; });
    return s.applied >= ticket && s.grabbed_all;
}

void InputLock::retry() {
    Shared& s = *shared_;
    std::lock_guard guard(s.lock);
    if (!s.started || !s.want || (s.grabbed_all && s.applied == s.requested)) return;
    s.apply_end = std::chrono::steady_clock::now() + APPLY_LIMIT;
    ++s.requested;
    wake(s);
}

bool InputLock::engage(const std::string& display_name) {
    shared_->locked.store(true);
    return request(true, display_name, std::chrono::steady_clock::now() + APPLY_LIMIT);
}

void InputLock::release(std::chrono::steady_clock::time_point end) {
    shared_->locked.store(false);
    (void)request(false, {}, end);
}

}  // namespace zv::x11
