// An updater killed at any moment must leave one complete bundle, old or new, at app_path, and
// running it again must never bring back the old one nor delete the new one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "fs.h"
#include "scratch.h"

extern char** environ;

namespace zv::updater {
namespace {

using Clock = std::chrono::steady_clock;
using testing::bundle_version;
using testing::make_bundle;

constexpr int FILES = 300;

pid_t start_updater(const std::string& cwd) {
    std::string prog = ZV_UPDATER_BIN, app = "Zevora.app", update = "dl/Zevora.app", logs = "logs";
    char* argv[] = {prog.data(), app.data(), update.data(), logs.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (::posix_spawn(&pid, ZV_UPDATER_BIN, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

TEST(KillDuringUpdate, AppPathAlwaysHoldsOneCompleteBundle) {
    testing::Scratch scratch;
    const std::string dir = scratch.path("run");
    const auto prepare = [&] {
        (void)remove_tree(dir);
        make_bundle(dir + "/Zevora.app", "old", FILES);
        make_bundle(dir + "/dl/Zevora.app", "new", FILES);
    };

    // How long one update takes here, so the kills spread over the whole of it.
    prepare();
    const auto t0 = Clock::now();
    const pid_t first = start_updater(dir);
    ASSERT_GT(first, 0);
    reap(first);
    const auto full = Clock::now() - t0;
    ASSERT_EQ(bundle_version(dir + "/Zevora.app", FILES), "new");

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> delay_us(
        0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
    int saw_old = 0, saw_new = 0, runs = 0;
    const auto stop_at = Clock::now() + std::chrono::seconds(2);
    while (runs < 25 || (runs < 150 && Clock::now() < stop_at)) {
        ++runs;
        prepare();
        const pid_t pid = start_updater(dir);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        reap(pid);
        const std::string at_app = bundle_version(dir + "/Zevora.app", FILES);
        ASSERT_TRUE(at_app == "old" || at_app == "new")
            << "run " << runs << " (seed " << seed << ") left app_path incomplete";
        ++(at_app == "old" ? saw_old : saw_new);

        const pid_t again = start_updater(dir);
        ASSERT_GT(again, 0);
        reap(again);
        const std::string after = bundle_version(dir + "/Zevora.app", FILES);
        const std::string left = bundle_version(dir + "/dl/Zevora.app", FILES);
        const std::string aside = bundle_version(dir + "/Zevora.app.swap", FILES);
        ASSERT_TRUE(after == "new" || (at_app == "old" && after == "old"))
            << "run " << runs << " (seed " << seed << "): " << at_app << " became " << after;
        ASSERT_TRUE(after == "new" || left == "new" || aside == "new")
            << "run " << runs << " (seed " << seed << ") lost the new bundle";
    }
    std::printf("%d runs killed within %lld us (seed %u): old bundle left %d times, new %d\n", runs,
                static_cast<long long>(delay_us.max()), seed, saw_old, saw_new);
}

}  // namespace
}  // namespace zv::updater
