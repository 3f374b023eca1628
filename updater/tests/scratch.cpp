#include "scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "fs.h"

extern char** environ;

namespace zv::updater::testing {

std::string make_temp_dir(const std::string& base) {
    (void)create_directories(base);
    std::string templ = base + "/t.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return {};
    return templ;
}

Scratch::Scratch() : dir_(make_temp_dir(ZV_TEST_SCRATCH)) {
    if (dir_.empty()) ADD_FAILURE() << "cannot create a scratch directory: " << ZV_TEST_SCRATCH;
}

Scratch::~Scratch() {
    if (!dir_.empty()) (void)remove_tree(dir_);
}

namespace {

const char* const OWNER = "/.owner";

// The mount points at or below `dir`, as this process's mount namespace has them.
std::vector<std::string> mounts_under(const std::string& dir) {
    std::vector<std::string> points;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        if (point == dir || point.rfind(dir + "/", 0) == 0) points.push_back(point);
    }
    return points;
}

}  // namespace

MountScratch::MountScratch() {
    if (dir().empty()) return;
    // Locked before it takes its name, so no cleaner ever finds the file unheld while this
    // process lives.
    const std::string fresh = dir() + "/.owner.new";
    owner_ = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (owner_ < 0 || ::flock(owner_, LOCK_EX) != 0 ||
        ::rename(fresh.c_str(), (dir() + OWNER).c_str()) != 0) {
        ADD_FAILURE() << "cannot hold " << dir() << OWNER << ": " << std::strerror(errno);
    }
}

MountScratch::~MountScratch() {
    // Deleted while still held, so that no cleaner works on the same tree.
    if (!dir().empty()) {
        unmount_all_under(dir());
        (void)remove_tree(dir());
    }
    if (owner_ >= 0) ::close(owner_);
}

void unmount_all_under(const std::string& dir) {
    // Deepest first; a mount stacked on another shows again after the top one goes.
    for (bool found = true; found;) {
        found = false;
        auto points = mounts_under(dir);
        std::sort(points.rbegin(), points.rend());
        for (const std::string& point : points) {
            if (::umount2(point.c_str(), MNT_DETACH) == 0) found = true;
        }
    }
}

void clear_stale_mounts() {
    const std::string root = ZV_TEST_SCRATCH;
    // The scratch directories to look at: those with a mount below them, and those of
    // mounting tests.
    std::set<std::string> tops;
    for (const std::string& point : mounts_under(root)) {
        tops.insert(point.substr(0, point.find('/', root.size() + 1)));
    }
    if (DIR* d = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string top = root + "/" + e->d_name;
            if (std::string(e->d_name).rfind("t.", 0) == 0 && exists(top + OWNER)) tops.insert(top);
        }
        ::closedir(d);
    }
    for (const std::string& top : tops) {
        const int owner = ::open((top + OWNER).c_str(), O_RDONLY | O_CLOEXEC);
        if (owner >= 0 && ::flock(owner, LOCK_EX | LOCK_NB) != 0) {
            ::close(owner);  // a test that is still running
            continue;
        }
        unmount_all_under(top);
        // Only a mounting test's directory is known to be abandoned; any other test's may be
        // in use (it only had a mount left inside it).
        if (owner >= 0) {
            (void)remove_tree(top);
            ::close(owner);
        }
    }
}

bool own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Without this a mount made here would still reach the namespace this one copies.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void make_bundle(const std::string& path, const std::string& version, int files) {
    static const char* const DIRS[] = {"Contents", "Contents/MacOS", "Contents/Resources",
                                       "Contents/Resources/en.lproj"};
    ASSERT_FALSE(create_directories(path).has_value()) << path;
    for (const char* d : DIRS) ASSERT_FALSE(create_directories(path + "/" + d).has_value());
    for (int i = 0; i < files; ++i) {
        write_file(path + "/" + DIRS[i % 4] + "/f" + std::to_string(i), version);
    }
}

void make_deep_tree(const std::string& top, int depth, const std::string& content) {
    ASSERT_FALSE(create_directories(top).has_value()) << top;
    // Level by level through descriptors: long paths would be resolved again for every entry.
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << top;
    for (int level = 0; level < depth && fd >= 0; ++level) {
        const int below = ::mkdirat(fd, "d", 0755) == 0
                              ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : -1;
        ::close(fd);
        fd = below;
        ASSERT_GE(fd, 0) << "level " << level;
        for (const char* name : {"a", "z"}) {
            const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            const bool written = ::write(file, content.data(), content.size()) ==
                                 static_cast<ssize_t>(content.size());
            ::close(file);
            ASSERT_TRUE(written);
        }
    }
    if (fd >= 0) ::close(fd);
}

namespace {

// Calls `visit` for every non-directory below `path`; false when a directory cannot be read.
bool walk(const std::string& path, const std::function<void(const std::string&)>& visit) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool ok = true;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = path + "/" + name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = walk(child, visit) && ok;
        } else {
            visit(child);
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

std::string bundle_version(const std::string& path, int files) {
    int count = 0;
    std::string version;
    bool mixed = false;
    const bool ok = walk(path, [&](const std::string& file) {
        ++count;
        const std::string v = read_file(file).value_or("?");
        if (version.empty()) version = v;
        if (v != version) mixed = true;
    });
    if (!ok || mixed || count != files) return "";
    return version;
}

RunResult run_updater(const std::vector<std::string>& args, const std::string& cwd,
                      const RunOptions& options) {
    RunResult result;
    const std::string dir = make_temp_dir(std::string(ZV_TEST_SCRATCH) + "/runs");
    const std::string out_file = dir + "/out";
    const std::string err_file = dir + "/err";

    std::vector<std::string> arg_storage{ZV_UPDATER_BIN};
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (key == "PATH" || options.env.count(key) != 0) continue;
        env_storage.push_back(entry);
    }
    const char* path = std::getenv("PATH");
    const std::string base_path = path != nullptr ? path : "/usr/bin:/bin";
    if (options.env.count("PATH") == 0) {
        env_storage.push_back("PATH=" + (options.path_prefix.empty()
                                             ? base_path
                                             : options.path_prefix + ":" + base_path));
    }
    for (const auto& [k, v] : options.env) env_storage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Only async-signal-safe calls between fork and exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::close(in);
        ::close(out);
        ::close(err);
        if (options.max_open_files > 0) {
            struct rlimit limit;
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(options.max_open_files);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        ::execve(ZV_UPDATER_BIN, argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << ZV_UPDATER_BIN << ": " << errno;
        return result;
    }
    const auto give_up = std::chrono::steady_clock::now() + options.deadline;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > give_up) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(2000);
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.out = read_file(out_file).value_or("");
    result.err = read_file(err_file).value_or("");
    (void)remove_tree(dir);
    return result;
}

void write_open_stub(const std::string& dir, const std::string& record) {
    const std::string stub = dir + "/open";
    write_file(stub,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                   record +
                   "'; done\n"
                   "if [ \"$ZV_OPEN_EXIT\" = kill ]; then kill -9 $$; fi\n"
                   "exit \"${ZV_OPEN_EXIT:-0}\"\n");
    ASSERT_EQ(::chmod(stub.c_str(), 0755), 0);
}

}  // namespace zv::updater::testing
