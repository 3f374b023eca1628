#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace zv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void append(int fd, const char* data, ssize_t n) {
    while (fd >= 0 && n > 0) {
        const ssize_t k = ::write(fd, data, static_cast<std::size_t>(n));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        data += k;
        n -= k;
    }
}

// <dir>/<test pid>-<n>.args holds the child's arguments, one a line; .in and .out its streams.
void open_record(pid_t child, const std::vector<std::string>& args, int& in, int& out) {
    const char* dir = std::getenv("ZV_FRAME_RECORD");
    if (dir == nullptr || *dir == '\0') return;
    static std::atomic<int> COUNTER{0};
    const std::string base = std::string(dir) + "/" + std::to_string(::getpid()) + "-" +
                             std::to_string(COUNTER++) + "-" + std::to_string(child);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int names = ::open((base + ".args").c_str(), flags, 0644);
    for (const auto& arg : args) {
        append(names, arg.data(), static_cast<ssize_t>(arg.size()));
        append(names, "\n", 1);
    }
    close_fd(names);
    in = ::open((base + ".in").c_str(), flags, 0644);
    out = ::open((base + ".out").c_str(), flags, 0644);
}

}  // namespace

std::unique_ptr<Child> Child::spawn(const std::string& path, const SpawnOptions& options,
                                    std::string* error) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return nullptr;
    }

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{path};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    // The child starts with default signal dispositions and an empty mask, whatever the test
    // process has set up.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        if (error) *error = std::string("posix_spawn ") + path + ": " + std::strerror(rc);
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return nullptr;
    }

    std::unique_ptr<Child> child(new Child());
    child->pid_ = pid;
    child->in_ = in[1];
    child->out_ = out[0];
    child->err_ = err[0];
    open_record(pid, options.args, child->record_in_, child->record_out_);
    if (options.collect_stderr) {
        child->err_thread_ = std::thread([c = child.get()] { c->drain_stderr(); });
    }
    return child;
}

Child::~Child() {
    close_fd(in_);
    close_fd(out_);
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (err_thread_.joinable()) err_thread_.join();
    close_fd(err_);
    close_fd(record_in_);
    close_fd(record_out_);
}

void Child::drain_stderr() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> guard(err_lock_);
        if (n <= 0) {
            err_done_ = true;
            return;
        }
        err_text_.append(buf, static_cast<std::size_t>(n));
    }
}

bool Child::write_all(std::string_view bytes) {
    if (in_ < 0) return false;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL only exists for sockets; a broken pipe must not kill the test process.
        sigset_t pipe_set, old;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        const int saved = errno;
        if (n < 0 && saved == EPIPE) {
            // Consume the pending SIGPIPE before unblocking it.
            const timespec zero{0, 0};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (n < 0 && saved == EINTR) continue;
        if (n <= 0) return false;
        append(record_in_, bytes.data(), n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Child::close_stdin() {
    close_fd(in_);
}
void Child::close_stdout() {
    close_fd(out_);
}

std::optional<std::string> Child::read_exact(std::size_t n, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string got;
    got.resize(n);
    std::size_t have = 0;
    while (have < n) {
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        const ssize_t k = ::read(out_, got.data() + have, n - have);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return std::nullopt;
        append(record_out_, got.data() + have, k);
        have += static_cast<std::size_t>(k);
    }
    return got;
}

std::optional<std::string> Child::read_some(std::size_t max, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string got(max, '\0');
    for (;;) {
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        const ssize_t k = ::read(out_, got.data(), max);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return std::nullopt;
        append(record_out_, got.data(), k);
        got.resize(static_cast<std::size_t>(k));
        return got;
    }
}

std::optional<std::string> Child::read_to_end(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        const ssize_t k = ::read(out_, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return std::nullopt;
        if (k == 0) return got;
        append(record_out_, buf, k);
        got.append(buf, static_cast<std::size_t>(k));
    }
}

std::optional<int> Child::wait(Millis timeout) {
    if (status_) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(Millis(2));
    }
}

void Child::send_signal(int sig) {
    if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::string Child::stderr_text() const {
    std::lock_guard<std::mutex> guard(err_lock_);
    return err_text_;
}

std::string Child::stderr_to_end(Millis timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(err_lock_);
            if (err_done_ || Clock::now() >= deadline) return err_text_;
        }
        std::this_thread::sleep_for(Millis(2));
    }
}

bool Child::wait_for_stderr(std::string_view needle, Millis timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(err_lock_);
            if (err_text_.find(needle) != std::string::npos) return true;
            if (err_done_) return false;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(Millis(2));
    }
}

std::string frame(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(body.size() + 4);
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(body);
    return out;
}

namespace {

std::uint32_t header_length(std::string_view header) {
    const auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i]));
    };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

std::optional<std::string> read_frame(Child& child, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto header = child.read_exact(4, timeout);
    if (!header) return std::nullopt;
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    return child.read_exact(header_length(*header), left < Millis(0) ? Millis(0) : left);
}

std::vector<std::string> split_frames(std::string_view bytes, std::string* rest) {
    std::vector<std::string> frames;
    while (bytes.size() >= 4) {
        const std::uint32_t n = header_length(bytes);
        if (bytes.size() - 4 < n) break;
        frames.emplace_back(bytes.substr(4, n));
        bytes.remove_prefix(4 + n);
    }
    if (rest) *rest = std::string(bytes);
    return frames;
}

}  // namespace zv::e2e
