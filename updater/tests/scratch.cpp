#include "scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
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

void make_bundle(const std::string& path, const std::string& version, int files) {
    static const char* const DIRS[] = {"Contents", "Contents/MacOS", "Contents/Resources",
                                       "Contents/Resources/en.lproj"};
    ASSERT_FALSE(create_directories(path).has_value()) << path;
    for (const char* d : DIRS) ASSERT_FALSE(create_directories(path + "/" + d).has_value());
    for (int i = 0; i < files; ++i) {
        write_file(path + "/" + DIRS[i % 4] + "/f" + std::to_string(i), version);
    }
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
                      const std::string& path_prefix,
                      const std::map<std::string, std::string>& env) {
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
        if (key == "PATH" || env.count(key) != 0) continue;
        env_storage.push_back(entry);
    }
    const char* path = std::getenv("PATH");
    const std::string base_path = path != nullptr ? path : "/usr/bin:/bin";
    if (env.count("PATH") == 0) {
        env_storage.push_back("PATH=" +
                              (path_prefix.empty() ? base_path : path_prefix + ":" + base_path));
    }
    for (const auto& [k, v] : env) env_storage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, ZV_UPDATER_BIN, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << ZV_UPDATER_BIN << ": " << rc;
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
