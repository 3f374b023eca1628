#include "process/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zv {
namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> STOP_PIPE_WRITE{-1};
std::atomic<int> STOP_SIGNALS_SEEN{0};

extern "C" void on_stop_signal(int sig) {
    const int saved = errno;
    if (STOP_SIGNALS_SEEN.fetch_add(1) > 0) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    const int fd = STOP_PIPE_WRITE.load();
    if (fd >= 0) {
        const auto code = static_cast<unsigned char>(sig);
        [[maybe_unused]] const ssize_t n = ::write(fd, &code, 1);
    }
    errno = saved;
}

}  // namespace

int install_stop_signals() {
    static const int READ_END = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        STOP_PIPE_WRITE.store(fds[1]);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : STOP_SIGNALS) ::sigaction(sig, &action, nullptr);
        return fds[0];
    }();
    return READ_END;
}

}  // namespace zv
