#include "mutter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mutter_session.h"
#include "test_support/server_failure.h"
#include "test_support/wait.h"

namespace zv::gnometest {
namespace {

// mutter starts in about a second here; a loaded machine under a sanitizer may take many.
constexpr std::chrono::seconds START_LIMIT{60};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t pid_from(const std::string& path) {
    return static_cast<pid_t>(std::atoi(read_file(path).c_str()));
}

bool answers(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) return false;
    const bool ok = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return ok;
}

// PipeWire takes connections once its socket listens; a client that comes before gives up.
bool listens(const std::string& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

bool lists_a_monitor(const std::string& bus_address) {
    std::string error;
    mutter::BusPtr bus = mutter::open_bus(bus_address, error);
    return bus && !mutter::current_monitors(bus.get(), error).empty();
}

}  // namespace

std::unique_ptr<Mutter> Mutter::start(const MutterOptions& options, std::string* error) {
    std::unique_ptr<Mutter> m(new Mutter());
    char dir_template[] = "/tmp/zv-mutter-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) {
        if (error) *error = "mkdtemp failed";
        return nullptr;
    }
    m->dir_ = dir_template;
    ::chmod(m->dir_.c_str(), 0700);
    m->display_ = m->dir_ + "/wayland-zvg";
    const std::string script =
        "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$ZV_DIR/bus.tmp\" && mv \"$ZV_DIR/bus.tmp\" "
        "\"$ZV_DIR/bus\"; export DBUS_SYSTEM_BUS_ADDRESS=\"$DBUS_SESSION_BUS_ADDRESS\"; "
        "/usr/bin/python3 \"$ZV_LOCALED\" \"$ZV_LAYOUT\" > \"$ZV_DIR/localed\" & "
        "while ! grep -q ready \"$ZV_DIR/localed\" 2>/dev/null; do sleep 0.02; done; "
        "pipewire & while [ ! -e \"$ZV_DIR/pipewire.up\" ]; do sleep 0.02; done; "
        "wireplumber & echo $! > \"$ZV_DIR/wireplumber.pid\"; "
        "mutter --headless --virtual-monitor " +
        std::to_string(options.width) + "x" + std::to_string(options.height) +
        (options.second_width > 0 ? " --virtual-monitor " + std::to_string(options.second_width) +
                                        "x" + std::to_string(options.second_height)
                                  : std::string()) +
        " --no-x11 --wayland-display=wayland-zvg & echo $! > \"$ZV_DIR/mutter.pid\"; wait";
    const std::string log = m->dir_ + "/log";
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (error) *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("XDG_RUNTIME_DIR", m->dir_.c_str(), 1);
        ::setenv("ZV_DIR", m->dir_.c_str(), 1);
        ::setenv("ZV_LAYOUT", options.layout.c_str(), 1);
        ::setenv("ZV_LOCALED", ZV_FAKE_LOCALED, 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("DISPLAY");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", script.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m->pid_ = pid;
    const bool up = test::eventually(
        [&] {
            if (m->bus_.empty()) {
                std::string bus = read_file(m->dir_ + "/bus");
                while (!bus.empty() && bus.back() == '\n') bus.pop_back();
                m->bus_ = bus;
                if (m->bus_.empty()) return false;
            }
            // WirePlumber, which links a capture's stream to mutter's, starts once PipeWire
            // listens: one that finds no PipeWire exits, and no stream is linked after.
            const std::string up = m->dir_ + "/pipewire.up";
            if (!std::filesystem::exists(up)) {
                if (!listens(m->dir_ + "/pipewire-0")) return false;
                std::ofstream(up).put('1');
            }
            if (m->wireplumber_pid_ <= 0) {
                m->wireplumber_pid_ = pid_from(m->dir_ + "/wireplumber.pid");
                if (m->wireplumber_pid_ <= 0) return false;
            }
            return answers(m->display_) && lists_a_monitor(m->bus_);
        },
        START_LIMIT);
    if (!up) {
        const std::string text = "mutter did not come up: " + m->log_tail();
        test::report_server_failure(text);
        if (error) *error = text;
        return nullptr;
    }
    m->mutter_pid_ = pid_from(m->dir_ + "/mutter.pid");
    if (!alive(m->wireplumber_pid_)) {
        const std::string text = "wireplumber ended: " + m->log_tail();
        test::report_server_failure(text);
        if (error) *error = text;
        return nullptr;
    }
    return m;
}

Mutter::~Mutter() {
    if (mutter_pid_ > 0 && !alive(mutter_pid_)) {
        test::report_server_failure("mutter ended during the test: " + log_tail(400));
    }
    if (!alive(wireplumber_pid_)) {
        test::report_server_failure("wireplumber ended during the test: " + log_tail(400));
    }
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void Mutter::kill_mutter() {
    if (mutter_pid_ > 0) ::kill(mutter_pid_, SIGKILL);
    mutter_pid_ = -1;
}

std::string Mutter::log_tail(std::size_t bytes) const {
    const std::string text = read_file(dir_ + "/log");
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

MutterEnvironment::MutterEnvironment(const Mutter& mutter) {
    for (Saved& saved : saved_) {
        if (const char* value = std::getenv(saved.name)) {
            saved.had = true;
            saved.value = value;
        }
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", mutter.bus().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", mutter.display().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", mutter.runtime_dir().c_str(), 1);
}

MutterEnvironment::~MutterEnvironment() {
    for (const Saved& saved : saved_) {
        if (saved.had) {
            ::setenv(saved.name, saved.value.c_str(), 1);
        } else {
            ::unsetenv(saved.name);
        }
    }
}

}  // namespace zv::gnometest
