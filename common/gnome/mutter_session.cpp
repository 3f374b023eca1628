#include "mutter_session.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zv::mutter {
namespace {

constexpr const char* RD_NAME = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* RD_PATH = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* RD_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* SC_NAME = "org.gnome.Mutter.ScreenCast";
constexpr const char* SC_PATH = "/org/gnome/Mutter/ScreenCast";
constexpr const char* SC_SESSION = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* SC_STREAM = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* DC_NAME = "org.gnome.Mutter.DisplayConfig";
constexpr const char* DC_PATH = "/org/gnome/Mutter/DisplayConfig";

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Error {
    sd_bus_error e{nullptr, nullptr, 0};
    ~Error() { sd_bus_error_free(&e); }
    std::string text(int r) const {
        if (e.message) return std::string(e.name ? e.name : "") + ": " + e.message;
        return std::strerror(-r);
    }
};

std::uint64_t now_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
}

// Skips the rest of the container the reader is in.
int skip_rest(sd_bus_message* m) {
    const char* contents = nullptr;
    char type = 0;
    int r;
    while ((r = sd_bus_message_peek_type(m, &type, &contents)) > 0) {
        if ((r = sd_bus_message_skip(m, nullptr)) < 0) return r;
    }
    return r;
}

// Reads an a{sv}, calling `entry(key)` with the reader at the variant; the callback returns
// true when it read the variant itself.
template <class Entry>
int read_dict(sd_bus_message* m, Entry entry) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        if (!entry(std::string(key))) {
            if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

struct RawMonitor {
    std::string connector;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

int parse_state(sd_bus_message* m, std::vector<Monitor>& out) {
    std::uint32_t serial = 0;
    int r = sd_bus_message_read(m, "u", &serial);
    if (r < 0) return r;
    std::vector<RawMonitor> raw;
    if ((r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
        RawMonitor monitor;
        const char *connector, *vendor, *product, *serial_text;
        if ((r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial_text)) < 0)
            return r;
        monitor.connector = connector;
        if ((r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
            const char* id = nullptr;
            std::int32_t w = 0, h = 0;
            double refresh = 0, preferred = 0;
            if ((r = sd_bus_message_read(m, "siidd", &id, &w, &h, &refresh, &preferred)) < 0)
                return r;
            if ((r = sd_bus_message_skip(m, "ad")) < 0) return r;
            bool current = false;
            r = read_dict(m, [&](const std::string& key) {
                if (key != "is-current") return false;
                int v = 0;
                if (sd_bus_message_read(m, "v", "b", &v) >= 0) current = v != 0;
                return true;
            });
            if (r < 0) return r;
            if (current) {
                monitor.width = w;
                monitor.height = h;
            }
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = skip_rest(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        raw.push_back(monitor);
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;

    struct Logical {
        std::int32_t x, y;
        double scale;
        std::uint32_t transform;
        std::string connector;
    };
    std::vector<Logical> logical;
    if ((r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
        Logical l{};
        int primary = 0;
        if ((r = sd_bus_message_read(m, "iidub", &l.x, &l.y, &l.scale, &l.transform, &primary)) < 0)
            return r;
        if ((r = sd_bus_message_enter_container(m, 'a', "(ssss)")) < 0) return r;
        const char *connector, *vendor, *product, *serial_text;
        while ((r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial_text)) >
               0) {
            if (l.connector.empty()) l.connector = connector;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = skip_rest(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        logical.push_back(l);
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;

    // Layout mode 1 places monitors in logical units (pixels / scale), 2 in pixels.
    std::uint32_t layout_mode = 1;
    r = read_dict(m, [&](const std::string& key) {
        if (key != "layout-mode") return false;
        std::uint32_t v = 0;
        if (sd_bus_message_read(m, "v", "u", &v) >= 0) layout_mode = v;
        return true;
    });
    if (r < 0) return r;

    for (const Logical& l : logical) {
        for (const RawMonitor& raw_monitor : raw) {
            if (raw_monitor.connector != l.connector) continue;
            Monitor monitor;
            monitor.connector = l.connector;
            monitor.x = l.x;
            monitor.y = l.y;
            // Odd transforms are quarter turns.
            const bool turned = (l.transform % 2) == 1;
            monitor.pixel_width = turned ? raw_monitor.height : raw_monitor.width;
            monitor.pixel_height = turned ? raw_monitor.width : raw_monitor.height;
            const double scale = layout_mode == 1 && l.scale > 0 ? l.scale : 1.0;
            monitor.width = monitor.pixel_width / scale;
            monitor.height = monitor.pixel_height / scale;
            out.push_back(monitor);
        }
    }
    return 0;
}

}  // namespace

void BusDeleter::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

BusPtr open_bus(const std::string& address, std::string& error) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0 && address.empty()) {
        const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        r = env ? sd_bus_set_address(bus, env) : -ENOENT;
    } else if (r >= 0) {
        r = sd_bus_set_address(bus, address.c_str());
    }
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus, std::uint64_t(CALL_TIMEOUT.count()));
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        error = r == -ENOENT ? std::string("no session bus (DBUS_SESSION_BUS_ADDRESS unset)")
                             : std::string("session bus: ") + std::strerror(-r);
        sd_bus_unref(bus);
        return nullptr;
    }
    return BusPtr(bus);
}

std::vector<Monitor> current_monitors(sd_bus* bus, std::string& error) {
    Message reply;
    Error e;
    int r =
        sd_bus_call_method(bus, DC_NAME, DC_PATH, DC_NAME, "GetCurrentState", &e.e, &reply.m, "");
    std::vector<Monitor> monitors;
    if (r >= 0) r = parse_state(reply.m, monitors);
    if (r < 0) {
        error = "DisplayConfig: " + e.text(r);
        return {};
    }
    return monitors;
}

std::unique_ptr<Session> Session::start(sd_bus* bus, const std::vector<std::string>& connectors,
                                        std::uint32_t cursor_mode, bool wait_nodes,
                                        std::string& error) {
    std::unique_ptr<Session> session(new Session(bus));
    Error e;
    int r;
    {
        Message reply;
        r = sd_bus_call_method(bus, RD_NAME, RD_PATH, RD_NAME, "CreateSession", &e.e, &reply.m, "");
        const char* path = nullptr;
        if (r >= 0) r = sd_bus_message_read(reply.m, "o", &path);
        if (r < 0) {
            error = "RemoteDesktop.CreateSession: " + e.text(r);
            return nullptr;
        }
        session->rd_path_ = path;
    }
    char* session_id = nullptr;
    r = sd_bus_get_property_string(bus, RD_NAME, session->rd_path_.c_str(), RD_SESSION, "SessionId",
                                   &e.e, &session_id);
    if (r < 0) {
        error = "RemoteDesktop.Session.SessionId: " + e.text(r);
        return nullptr;
    }
    const std::string id(session_id);
    std::free(session_id);
    // The session ends when mutter closes it or leaves the bus.
    auto closed = [](sd_bus_message*, void* data, sd_bus_error*) -> int {
        static_cast<Session*>(data)->closed_ = true;
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, RD_NAME, session->rd_path_.c_str(), RD_SESSION, "Closed",
                            closed, session.get()) >= 0)
        session->slots_.push_back(slot);
    auto owner = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        const char *name, *old_owner, *new_owner;
        if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 &&
            std::strcmp(name, RD_NAME) == 0 && *new_owner == 0)
            static_cast<Session*>(data)->closed_ = true;
        return 0;
    };
    if (sd_bus_add_match(bus, &slot,
                         "type='signal',sender='org.freedesktop.DBus',"
                         "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                         "arg0='org.gnome.Mutter.RemoteDesktop'",
                         owner, session.get()) >= 0)
        session->slots_.push_back(slot);
    {
        Message reply;
        r = sd_bus_call_method(bus, SC_NAME, SC_PATH, SC_NAME, "CreateSession", &e.e, &reply.m,
                               "a{sv}", 1, "remote-desktop-session-id", "s", id.c_str());
        const char* path = nullptr;
        if (r >= 0) r = sd_bus_message_read(reply.m, "o", &path);
        if (r < 0) {
            error = "ScreenCast.CreateSession: " + e.text(r);
            return nullptr;
        }
        session->sc_path_ = path;
    }
    session->streams_.reserve(connectors.size());
    for (const std::string& connector : connectors) {
        Message reply;
        r = sd_bus_call_method(bus, SC_NAME, session->sc_path_.c_str(), SC_SESSION, "RecordMonitor",
                               &e.e, &reply.m, "sa{sv}", connector.c_str(), 1, "cursor-mode", "u",
                               cursor_mode);
        const char* path = nullptr;
        if (r >= 0) r = sd_bus_message_read(reply.m, "o", &path);
        if (r < 0) {
            error = "ScreenCast.RecordMonitor(" + connector + "): " + e.text(r);
            return nullptr;
        }
        session->streams_.push_back({connector, path, 0});
    }
    auto added = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        std::uint32_t node = 0;
        if (sd_bus_message_read(m, "u", &node) >= 0) static_cast<Stream*>(data)->node = node;
        return 0;
    };
    for (Stream& stream : session->streams_) {
        if (sd_bus_match_signal(bus, &slot, SC_NAME, stream.path.c_str(), SC_STREAM,
                                "PipeWireStreamAdded", added, &stream) >= 0)
            session->slots_.push_back(slot);
    }
    if (!session->call("Start", "")) {
        error = "RemoteDesktop.Session.Start: " + session->last_error_;
        return nullptr;
    }
    if (wait_nodes) {
        const std::uint64_t deadline = now_usec() + std::uint64_t(CALL_TIMEOUT.count());
        const auto all_known = [&] {
            for (const Stream& stream : session->streams_)
                if (stream.node == 0) return false;
            return true;
        };
        while (!all_known()) {
            r = sd_bus_process(bus, nullptr);
            if (r < 0 || session->closed_) {
                error = "the session closed before its streams started";
                return nullptr;
            }
            if (r > 0) continue;
            const std::uint64_t now = now_usec();
            if (now >= deadline) {
                error = "mutter announced no PipeWire node within the deadline";
                return nullptr;
            }
            if (sd_bus_wait(bus, deadline - now) < 0) {
                error = "the session bus broke";
                return nullptr;
            }
        }
    }
    return session;
}

Session::~Session() {
    if (!broken_ && !closed_ && !rd_path_.empty()) {
        sd_bus_call_method(bus_, RD_NAME, rd_path_.c_str(), RD_SESSION, "Stop", nullptr, nullptr,
                           "");
    }
    for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
}

const Session::Stream* Session::stream_of(const std::string& connector) const {
    for (const Stream& stream : streams_)
        if (stream.connector == connector) return &stream;
    return nullptr;
}

bool Session::call(const char* member, const char* signature, ...) {
    if (broken_) return false;
    Error e;
    va_list ap;
    va_start(ap, signature);
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_methodv(bus_, RD_NAME, rd_path_.c_str(), RD_SESSION, member, &e.e,
                                      &reply, signature, ap);
    va_end(ap);
    sd_bus_message_unref(reply);
    if (r < 0) {
        last_error_ = std::string(member) + ": " + e.text(r);
        // mutter refuses an event that makes no sense in its device's state (the release of a
        // key that is not down) with Failed; every other error means the session is unusable.
        const bool refused = sd_bus_error_has_name(&e.e, SD_BUS_ERROR_FAILED) ||
                             sd_bus_error_has_name(&e.e, SD_BUS_ERROR_INVALID_ARGS);
        if (!refused) broken_ = true;
        return false;
    }
    return true;
}

bool Session::pointer_absolute(const std::string& stream, double x, double y) {
    return call("NotifyPointerMotionAbsolute", "sdd", stream.c_str(), x, y);
}
bool Session::pointer_relative(double dx, double dy) {
    return call("NotifyPointerMotionRelative", "dd", dx, dy);
}
bool Session::pointer_button(std::int32_t code, bool down) {
    return call("NotifyPointerButton", "ib", code, int(down));
}
bool Session::pointer_axis_discrete(std::uint32_t axis, std::int32_t steps) {
    return call("NotifyPointerAxisDiscrete", "ui", axis, steps);
}
bool Session::keyboard_keycode(std::uint32_t code, bool down) {
    return call("NotifyKeyboardKeycode", "ub", code, int(down));
}
bool Session::keyboard_keysym(std::uint32_t keysym, bool down) {
    return call("NotifyKeyboardKeysym", "ub", keysym, int(down));
}

bool Session::poll() {
    if (broken_ || closed_) return false;
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            broken_ = true;
            last_error_ = "the session bus broke";
            return false;
        }
        if (r == 0) break;
    }
    return !closed_;
}

}  // namespace zv::mutter
