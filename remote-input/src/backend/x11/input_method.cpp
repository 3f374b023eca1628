#include "input_method.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "service/log.h"

namespace zv::x11 {
namespace {

constexpr std::uint64_t CALL_TIMEOUT_US = 1'000'000;

constexpr const char* FCITX_NAME = "org.fcitx.Fcitx5";
constexpr const char* FCITX_PATH = "/controller";
constexpr const char* FCITX_INTERFACE = "org.fcitx.Fcitx.Controller1";
constexpr int FCITX_ACTIVE = 2;  // State(): 0 no input context, 1 inactive, 2 active

constexpr const char* IBUS_NAME = "org.freedesktop.IBus";
constexpr const char* IBUS_PATH = "/org/freedesktop/IBus";
// The keyboard IBus always has: typed as the X keymap has it.
constexpr const char* IBUS_PLAIN_ENGINE = "xkb:us::eng";

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Error {
    sd_bus_error e{};  // SD_BUS_ERROR_NULL, without its C compound literal
    ~Error() { sd_bus_error_free(&e); }
    std::string text(int r) const {
        return e.message != nullptr ? std::string(e.message) : std::string(std::strerror(-r));
    }
};

sd_bus* open_bus(const std::string& address) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_US);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

void close_bus(sd_bus*& bus) {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    bus = nullptr;
}

// A method call with no argument or one string. Never starts the input method: a name nobody
// owns has the bus answer at once instead of launching the service its files name.
int call(sd_bus* bus, const char* destination, const char* path, const char* interface,
         const char* member, Error& error, sd_bus_message** reply, const char* argument = nullptr) {
    Message message;
    int r = sd_bus_message_new_method_call(bus, &message.m, destination, path, interface, member);
    if (r >= 0) r = sd_bus_message_set_auto_start(message.m, 0);
    if (r >= 0 && argument != nullptr) r = sd_bus_message_append(message.m, "s", argument);
    if (r >= 0) r = sd_bus_call(bus, message.m, CALL_TIMEOUT_US, &error.e, reply);
    return r;
}

// Whether a failed call means nobody serves the name (the input method is not running).
bool not_running(const Error& error) {
    return sd_bus_error_has_name(&error.e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(&error.e, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

std::string read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string machine_id() {
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        std::string id = read_small_file(path);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        if (!id.empty()) return id;
    }
    return {};
}

// Where IBus writes its bus address for `display` (":N[.S]", "host:N"), as its clients read it.
std::string ibus_bus_file(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return {};
    const std::string host = colon == 0 ? "unix" : display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || host.find('/') != std::string::npos) return {};
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        config = std::string(home) + "/.config";
    } else {
        return {};
    }
    const std::string id = machine_id();
    if (id.empty()) return {};
    return config + "/ibus/bus/" + id + "-" + host + "-" + number;
}

}  // namespace

std::string ibus_address_in(const std::string& file_text) {
    std::istringstream lines(file_text);
    constexpr std::string_view KEY = "IBUS_ADDRESS=";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, KEY.size(), KEY) == 0) return line.substr(KEY.size());
    }
    return {};
}

bool passes_keys(const std::string& engine) {
    return engine.rfind("keyboard-", 0) == 0 || engine.rfind("xkb:", 0) == 0;
}

InputMethodSwitch::~InputMethodSwitch() {
    close_bus(session_);
    close_bus(ibus_);
}

sd_bus* InputMethodSwitch::session_bus() {
    if (session_ == nullptr) {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address != nullptr && *address != '\0') session_ = open_bus(address);
    }
    return session_;
}

sd_bus* InputMethodSwitch::ibus_bus(const std::string& display) {
    std::string address;
    if (const char* given = std::getenv("IBUS_ADDRESS"); given != nullptr && *given != '\0') {
        address = given;
    } else if (const std::string file = ibus_bus_file(display); !file.empty()) {
        address = ibus_address_in(read_small_file(file));
    }
    if (address.empty()) {
        close_bus(ibus_);
        return nullptr;
    }
    if (ibus_ != nullptr && address == ibus_address_) return ibus_;
    close_bus(ibus_);
    ibus_ = open_bus(address);
    ibus_address_ = address;
    return ibus_;
}

PassThrough InputMethodSwitch::fcitx(std::string& why) {
    sd_bus* bus = session_bus();
    if (bus == nullptr) return PassThrough::Already;
    Message reply;
    Error error;
    int r = call(bus, FCITX_NAME, FCITX_PATH, FCITX_INTERFACE, "State", error, &reply.m);
    if (r < 0) {
        if (!not_running(error)) close_bus(session_);
        return PassThrough::Already;
    }
    present_ = true;
    std::int32_t state = 0;
    if (sd_bus_message_read(reply.m, "i", &state) < 0 || state != FCITX_ACTIVE) {
        return PassThrough::Already;
    }
    Message current;
    Error current_error;
    const char* engine = nullptr;
    r = call(bus, FCITX_NAME, FCITX_PATH, FCITX_INTERFACE, "CurrentInputMethod", current_error,
             &current.m);
    if (r >= 0) r = sd_bus_message_read(current.m, "s", &engine);
    if (r < 0) {
        why = "fcitx5 is active and does not say its input method: " + current_error.text(r);
        return PassThrough::Refused;
    }
    if (passes_keys(engine)) return PassThrough::Already;
    Error off_error;
    r = call(bus, FCITX_NAME, FCITX_PATH, FCITX_INTERFACE, "Deactivate", off_error, nullptr);
    if (r < 0) {
        why = std::string("fcitx5's ") + engine +
              " composes and could not be deactivated: " + off_error.text(r);
        return PassThrough::Refused;
    }
    fcitx_restore_ = engine;
    log::info(std::string("text: fcitx5's ") + engine + " deactivated for the text");
    return PassThrough::Switched;
}

PassThrough InputMethodSwitch::ibus(const std::string& display, std::string& why) {
    sd_bus* bus = ibus_bus(display);
    if (bus == nullptr) return PassThrough::Already;
    Message reply;
    Error error;
    int r = call(bus, IBUS_NAME, IBUS_PATH, IBUS_NAME, "GetGlobalEngine", error, &reply.m);
    if (r < 0) {
        // No engine yet, or a daemon that went away: nothing composes through it.
        close_bus(ibus_);
        return PassThrough::Already;
    }
    present_ = true;
    // An IBusEngineDesc: (s "IBusEngineDesc", a{sv} attachments, s name, ...).
    const char* contents = nullptr;
    char type = 0;
    const char* kind = nullptr;
    const char* engine = nullptr;
    r = sd_bus_message_enter_container(reply.m, 'v', nullptr);
    if (r >= 0) r = sd_bus_message_peek_type(reply.m, &type, &contents);
    if (r >= 0) r = sd_bus_message_enter_container(reply.m, type, contents);
    if (r >= 0) r = sd_bus_message_read(reply.m, "s", &kind);
    if (r >= 0) r = sd_bus_message_skip(reply.m, "a{sv}");
    if (r >= 0) r = sd_bus_message_read(reply.m, "s", &engine);
    if (r < 0 || engine == nullptr) {
        why = "IBus does not say its engine";
        return PassThrough::Refused;
    }
    if (passes_keys(engine)) return PassThrough::Already;
    // The user's own keyboard engine if one is preloaded, else the one IBus always has.
    std::string plain = IBUS_PLAIN_ENGINE;
    char** preload = nullptr;
    Error preload_error;
    if (sd_bus_get_property_strv(bus, IBUS_NAME, IBUS_PATH, IBUS_NAME, "PreloadEngines",
                                 &preload_error.e, &preload) >= 0 &&
        preload != nullptr) {
        bool found = false;
        for (char** name = preload; *name != nullptr; ++name) {
            if (!found && std::strncmp(*name, "xkb:", 4) == 0) {
                plain = *name;
                found = true;
            }
            std::free(*name);
        }
        std::free(preload);
    }
    Error set_error;
    r = call(bus, IBUS_NAME, IBUS_PATH, IBUS_NAME, "SetGlobalEngine", set_error, nullptr,
             plain.c_str());
    if (r < 0) {
        why = std::string("IBus's ") + engine + " composes and " + plain +
              " could not be set: " + set_error.text(r);
        return PassThrough::Refused;
    }
    ibus_restore_ = engine;
    log::info(std::string("text: IBus's ") + engine + " replaced by " + plain + " for the text");
    return PassThrough::Switched;
}

PassThrough InputMethodSwitch::pass_through(const std::string& display, std::string& why) {
    display_ = display;
    present_ = false;
    const PassThrough f = fcitx(why);
    if (f == PassThrough::Refused) return f;
    const PassThrough i = ibus(display, why);
    close_bus(ibus_);
    if (i == PassThrough::Refused) return i;
    return f == PassThrough::Switched || i == PassThrough::Switched ? PassThrough::Switched
                                                                    : PassThrough::Already;
}

void InputMethodSwitch::restore() {
    if (!fcitx_restore_.empty()) {
        Error error;
        if (sd_bus* bus = session_bus();
            bus == nullptr ||
            call(bus, FCITX_NAME, FCITX_PATH, FCITX_INTERFACE, "Activate", error, nullptr) < 0) {
            log::warn("text: fcitx5 could not be activated again for " + fcitx_restore_);
        }
        fcitx_restore_.clear();
    }
    if (!ibus_restore_.empty()) {
        Error error;
        if (sd_bus* bus = ibus_bus(display_);
            bus == nullptr || call(bus, IBUS_NAME, IBUS_PATH, IBUS_NAME, "SetGlobalEngine", error,
                                   nullptr, ibus_restore_.c_str()) < 0) {
            log::warn("text: IBus's engine " + ibus_restore_ + " could not be set again");
        }
        ibus_restore_.clear();
        close_bus(ibus_);
    }
}

}  // namespace zv::x11
