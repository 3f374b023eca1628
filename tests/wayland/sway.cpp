#include "sway.h"

#include "test_support/server_failure.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace zv::wltest {
namespace {

constexpr uid_t NOBODY = 65534;

bool reap_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The globals a test needs before it may begin.
bool offers_everything(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (!display) return false;
    std::set<std::string> names;
    static const wl_registry_listener LISTENER = {
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            static_cast<std::set<std::string>*>(data)->insert(interface);
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &LISTENER, &names);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && names.count("wl_output") && names.count("wl_seat") &&
           names.count("zwlr_virtual_pointer_manager_v1") &&
           names.count("zwp_virtual_keyboard_manager_v1") &&
           names.count("zwlr_screencopy_manager_v1") && names.count("zxdg_output_manager_v1");
}

std::string find_socket(const std::string& dir, const std::string& prefix, const char* suffix) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !entry.is_socket(ec)) continue;
        if (suffix && (name.size() < std::strlen(suffix) ||
                       name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix)))
            continue;
        return entry.path().string();
    }
    return {};
}

}  // namespace

std::unique_ptr<Sway> Sway::start(const SwayOptions& options, std::string* error) {
    return reported(launch(options, {}, error), error);
}

std::unique_ptr<Sway> Sway::start_nested(const std::string& nested_in, std::string* error) {
    return reported(launch({}, nested_in, error), error);
}

std::unique_ptr<Sway> Sway::reported(std::unique_ptr<Sway> sway, const std::string* error) {
    if (!sway) test::report_server_failure("sway did not start: " + (error ? *error : ""));
    return sway;
}

std::unique_ptr<Sway> Sway::launch(const SwayOptions& options, const std::string& nested_in,
                                   std::string* error) {
    char templ[] = "/tmp/zv-sway.XXXXXX";
    if (!::mkdtemp(templ)) {
        set_error(error, std::string("mkdtemp: ") + std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<Sway> sway(new Sway());
    sway->dir_ = templ;
    const bool as_root = ::geteuid() == 0;
    const std::string config = sway->dir_ + "/config";
    {
        // No bindings at all: sway's bindings see virtual keyboards too and swallow their keys.
        std::ofstream out(config);
        out << "xwayland " << (options.xwayland ? "enable" : "disable") << "\n"
            << "default_border none\n"
            << "default_floating_border none\n"
            << "focus_follows_mouse no\n"
            << "output HEADLESS-1 resolution " << options.width << "x" << options.height
            << " position 0 0 scale 1\n";
        if (!out) {
            set_error(error, "cannot write the sway config in " + sway->dir_);
            return nullptr;
        }
    }
    if (as_root && (::chown(sway->dir_.c_str(), NOBODY, NOBODY) != 0 ||
                    ::chown(config.c_str(), NOBODY, NOBODY) != 0)) {
        set_error(error, std::string("chown: ") + std::strerror(errno));
        return nullptr;
    }
    ::chmod(sway->dir_.c_str(), 0700);
    const std::string log = sway->dir_ + "/sway.log";

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        set_error(error, std::string("fork: ") + std::strerror(errno));
        return nullptr;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // Best effort: the log stays root's if it cannot be handed over.
        if (as_root && out >= 0 && ::fchown(out, NOBODY, NOBODY) != 0) {
        }
        if (as_root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(126);
        // Set after the change of user, which clears it; sway must not outlive the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::clearenv();
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        ::setenv("HOME", sway->dir_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", sway->dir_.c_str(), 1);
        if (nested_in.empty()) {
            ::setenv("WLR_BACKENDS", "headless", 1);
        } else {
            ::setenv("WLR_BACKENDS", "wayland", 1);
            ::setenv("WAYLAND_DISPLAY", nested_in.c_str(), 1);
        }
        ::setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        ::setenv("WLR_RENDERER", "pixman", 1);
        ::execlp("sway", "sway", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    sway->pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        if (sway->display_.empty()) sway->display_ = find_socket(sway->dir_, "wayland-", nullptr);
        if (sway->ipc_.empty()) sway->ipc_ = find_socket(sway->dir_, "sway-ipc.", ".sock");
        if (!sway->display_.empty() && !sway->ipc_.empty() && offers_everything(sway->display_))
            return sway;
        if (exited(pid)) {
            sway->pid_ = -1;
            set_error(error, "sway exited before it was ready (is the sway package installed?): " +
                                 sway->log_tail());
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            set_error(error, "sway did not become ready within 15 s: " + sway->log_tail());
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Sway::~Sway() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        test::report_server_failure("sway ended during the test (" +
                                    (WIFSIGNALED(status)
                                         ? "signal " + std::to_string(WTERMSIG(status))
                                         : "status " + std::to_string(WEXITSTATUS(status))) +
                                    "): " + log_tail(400));
        pid_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!reap_within(pid_, std::chrono::milliseconds(3000))) {
            ::kill(pid_, SIGKILL);
            reap_within(pid_, std::chrono::milliseconds(3000));
        }
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void Sway::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap_within(pid_, std::chrono::milliseconds(3000));
    pid_ = -1;
}

std::string Sway::log_tail(std::size_t bytes) const {
    std::ifstream in(dir_ + "/sway.log");
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

Sway::Reply Sway::swaymsg(const std::vector<std::string>& args) const {
    Reply reply;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return reply;
    std::vector<const char*> argv = {"swaymsg", "-s", ipc_.c_str()};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return reply;
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        ::execvp("swaymsg", const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reply.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return reply;
}

}  // namespace zv::wltest
