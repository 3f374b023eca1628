#include "xvfb.h"

#include "test_support/server_failure.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace zv::x11test {
namespace {

bool reap_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Servers of every test process pick their numbers one at a time, and never while a killed
// server's number is between its death and its reservation: held for the whole of both.
class NumberLock {
public:
    NumberLock() : fd_(::open("/tmp/.zv-xvfb-numbers.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~NumberLock() {
        if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
    }
    NumberLock(const NumberLock&) = delete;
    NumberLock& operator=(const NumberLock&) = delete;

private:
    int fd_;
};

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(const XvfbOptions& options, std::string* error) {
    return start(options, {}, error);
}

std::unique_ptr<Xvfb> Xvfb::start(const XvfbOptions& options,
                                  const std::vector<std::string>& extra_arguments,
                                  std::string* error) {
    std::string why;
    std::unique_ptr<Xvfb> server = launch(options, extra_arguments, &why);
    if (!server) {
        test::report_server_failure("Xvfb did not start: " + why);
        set_error(error, why);
    }
    return server;
}

std::unique_ptr<Xvfb> Xvfb::launch(const XvfbOptions& options,
                                   const std::vector<std::string>& extra_arguments,
                                   std::string* error) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        set_error(error, std::string("pipe: ") + std::strerror(errno));
        return nullptr;
    }
    const std::string fd_arg = std::to_string(ready[1]);
    const std::string screen = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x" + std::to_string(options.depth);
    std::vector<const char*> argv = {"Xvfb",         "-displayfd", fd_arg.c_str(), "-screen", "0",
                                     screen.c_str(), "-noreset",   "-nolisten",    "tcp"};
    for (const std::string& extra : extra_arguments) argv.push_back(extra.c_str());
    argv.push_back(nullptr);
    const NumberLock numbers;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        set_error(error, std::string("fork: ") + std::strerror(errno));
        ::close(ready[0]);
        ::close(ready[1]);
        return nullptr;
    }
    if (pid == 0) {
        // The server must not outlive a test that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::fcntl(ready[1], F_SETFD, 0);  // the server writes its display number here
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(ready[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiter{ready[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiter, 1, static_cast<int>(left.count())) == 0) {
            set_error(error, "Xvfb did not become ready within 15 s");
            break;
        }
        char buffer[32];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            set_error(error, "Xvfb exited before it was ready (is the xvfb package installed?)");
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    ::close(ready[0]);
    const auto end = number.find('\n');
    if (end == std::string::npos || end == 0) {
        ::kill(pid, SIGKILL);
        reap_within(pid, std::chrono::milliseconds(2000));
        return nullptr;
    }
    return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number.substr(0, end)));
}

Xvfb::~Xvfb() {
    release_display();
    if (pid_ <= 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        test::report_server_failure("Xvfb " + display_ + " ended during the test (" +
                                    (WIFSIGNALED(status)
                                         ? "signal " + std::to_string(WTERMSIG(status))
                                         : "status " + std::to_string(WEXITSTATUS(status))) +
                                    ")");
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!reap_within(pid_, std::chrono::milliseconds(2000))) {
        ::kill(pid_, SIGKILL);
        reap_within(pid_, std::chrono::milliseconds(2000));
    }
}

void Xvfb::kill() {
    if (pid_ <= 0) return;
    const NumberLock numbers;
    ::kill(pid_, SIGKILL);
    reap_within(pid_, std::chrono::milliseconds(2000));
    pid_ = -1;
    // With -displayfd a server takes the first display whose socket address it can bind, so
    // holding the dead server's abstract address keeps the number taken; clients of the old
    // display are refused there and, the file socket gone, find nobody.
    reservation_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (reservation_ >= 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
        std::memcpy(address.sun_path + 1, name.data(), name.size());  // leading NUL: abstract
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(reservation_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(reservation_);
            reservation_ = -1;
        }
    }
    ::unlink(("/tmp/.X11-unix/X" + display_.substr(1)).c_str());
}

void Xvfb::release_display() {
    if (reservation_ >= 0) ::close(reservation_);
    reservation_ = -1;
}

}  // namespace zv::x11test
