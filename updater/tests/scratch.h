// Shared helpers for the updater tests: a private scratch directory per test, small bundles
// whose files all carry one version word, and running the built program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::updater::testing {

// A fresh directory under the build tree, deleted (whatever is in it) at the end of the test.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& relative) const { return dir_ + "/" + relative; }

private:
    std::string dir_;
};

// A scratch directory for a test that mounts file systems inside it: what is mounted below it
// is detached before the tree goes. While its process lives the directory is held by a lock on
// "<dir>/.owner"; a run killed mid-test leaves it unheld, for clear_stale_mounts().
class MountScratch : public Scratch {
public:
    MountScratch();
    ~MountScratch();

private:
    int owner_ = -1;
};

// Detaches every mount at or below `dir` (lazily, so one in use goes too).
void unmount_all_under(const std::string& dir);

// What runs killed mid-test left below the scratch root: detaches the mounts no living test
// holds, and deletes the directories of mounting tests whose process has ended. Runs in the
// namespace those runs mounted in, so before own_mount_namespace().
void clear_stale_mounts();

// Moves this process into a new private mount namespace where the system allows it, so
// that whatever a test mounts ends with its process, however that ends. False where it stays
// in the shared one (then clear_stale_mounts() is what clears up after a killed run).
bool own_mount_namespace();

// A directory made with mkdtemp under `base`; empty string on failure.
std::string make_temp_dir(const std::string& base);

void write_file(const std::string& path, const std::string& content);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);  // lstat succeeds
bool is_dir(const std::string& path);  // stat follows links
bool is_link(const std::string& path);

// A bundle directory with `files` files spread over a few subdirectories, each holding
// `version`.
void make_bundle(const std::string& path, const std::string& version, int files = 3);
// The version every file of the bundle holds, "" when the bundle is missing, has a file count
// other than `files`, or mixes versions.
std::string bundle_version(const std::string& path, int files = 3);

// `depth` nested directories "d" below `top`, each also holding two files with `content`, so
// that a walk has entries left to read in a directory after it comes back from the one below.
void make_deep_tree(const std::string& top, int depth, const std::string& content);

struct RunResult {
    int exit_code = -1;  // -1 when not a normal exit
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string path_prefix;                 // goes first on PATH when given
    std::map<std::string, std::string> env;  // added variables
    int max_open_files = 0;                  // the child's descriptor limit, when positive
    std::chrono::seconds deadline{60};       // then the child is killed and timed_out set
};

// Runs the built zv-updater with `args` in `cwd`.
RunResult run_updater(const std::vector<std::string>& args, const std::string& cwd,
                      const RunOptions& options);
inline RunResult run_updater(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& path_prefix = "",
                             const std::map<std::string, std::string>& env = {}) {
    return run_updater(args, cwd, RunOptions{path_prefix, env});
}

// Writes an executable "open" into `dir` that appends each argument on its own line to
// `record` and exits with $ZV_OPEN_EXIT (0 when unset); "kill" as the code makes it kill itself.
void write_open_stub(const std::string& dir, const std::string& record);

}  // namespace zv::updater::testing
