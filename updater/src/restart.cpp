#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "apply.h"

extern char** environ;

namespace zv::updater {
namespace {

const char* signal_abbrev(int sig) {
#if defined(__GLIBC__)
    return ::sigabbrev_np(sig);
#else
    (void)sig;
    return nullptr;
#endif
}

// "exit status: 3", or "signal: 9 (SIGKILL)" with " (core dumped)" where one was written.
std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* abbrev = signal_abbrev(sig)) text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "unrecognised wait status: " + std::to_string(status);
}

ApplyError io(IoError error) {
    return ApplyError{ApplyError::Io{std::move(error)}};
}

}  // namespace

std::optional<ApplyError> restart_app(const std::string& app_path) {
    // The path is handed over as one argument, never through a shell.
    std::string program = "open";
    std::string a = "-a";
    std::string path = app_path;
    std::string args = "--args";
    std::string updated = "--updated";
    char* argv[] = {program.data(), a.data(), path.data(), args.data(), updated.data(), nullptr};

    pid_t pid = 0;
    if (const int err = ::posix_spawnp(&pid, "open", nullptr, nullptr, argv, environ); err != 0) {
        return io(IoError::from_os(err));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return io(IoError::last_os_error());
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    return io(IoError::other("open exited with " + status_text(status)));
}

}  // namespace zv::updater
