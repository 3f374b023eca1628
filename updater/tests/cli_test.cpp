// The built program, run as the host runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "apply.h"
#include "fs.h"
#include "scratch.h"
#include "scripted_ops.h"
#include "sec_world.h"

extern char** environ;

namespace zv::updater {
namespace {

using testing::bundle_version;
using testing::exists;
using testing::make_bundle;
using testing::read_file;
using testing::run_updater;
using testing::Scratch;

const std::string USAGE = "usage: zv-updater <app_path> <update_path> <log_dir> [--restart]\n";

int entries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    }
    ::closedir(d);
    return n;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(stubs.c_str(), 0755), 0);
        testing::write_open_stub(stubs, record);
        make_bundle(work + "/A.app", "old");
        make_bundle(work + "/dl/A.app", "new");
    }

    testing::RunResult run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) {
        return run_updater(args, work, stubs, env);
    }

    std::string log() const { return read_file(work + "/logs/hot-update.log").value_or(""); }

    Scratch scratch;
    std::string stubs = scratch.path("stubs");
    std::string record = scratch.path("open-args");
    std::string work = [this] {
        const std::string w = scratch.path("work");
        ::mkdir(w.c_str(), 0755);
        return w;
    }();
};

TEST_F(CliTest, FewerThanThreeArgumentsPrintUsageAndCreateNothing) {
    Scratch empty;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"A.app"}, {"A.app", "B.app"}, {"--restart", "logs"}}) {
        const auto r = run_updater(args, empty.dir(), stubs);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, USAGE);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(entries(empty.dir()), 0);
    EXPECT_FALSE(exists(record));
}

TEST_F(CliTest, SuccessLogsTwoLinesAndStartsNoChildWithoutRestart) {
    const auto r = run({"A.app", "dl/A.app", "logs"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(log(),
              "[INFO] zv-updater start app=A.app update=dl/A.app restart=false\n"
              "[INFO] zv-updater apply succeeded\n");
    EXPECT_EQ(bundle_version(work + "/A.app"), "new");
    EXPECT_FALSE(exists(work + "/dl/A.app"));
    EXPECT_FALSE(exists(work + "/A.app.bak"));
    EXPECT_FALSE(exists(record));
}

TEST_F(CliTest, RunsAppendToOneLogWithOneOutcomeLineEach) {
    EXPECT_EQ(run({"A.app", "dl/A.app", "logs"}).exit_code, 0);
    const auto failed = run({"A.app", "dl/A.app", "logs"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "update bundle not found: dl/A.app\n");
    const auto missing = run({"Gone.app", "dl/A.app", "logs"});
    EXPECT_EQ(missing.err, "app bundle not found: Gone.app\n");
    EXPECT_EQ(log(),
              "[INFO] zv-updater start app=A.app update=dl/A.app restart=false\n"
              "[INFO] zv-updater apply succeeded\n"
              "[INFO] zv-updater start app=A.app update=dl/A.app restart=false\n"
              "[ERROR] zv-updater apply failed: update bundle not found: dl/A.app\n"
              "[INFO] zv-updater start app=Gone.app update=dl/A.app restart=false\n"
              "[ERROR] zv-updater apply failed: app bundle not found: Gone.app\n");
}

TEST_F(CliTest, PathsAreTakenByPositionAndRestartCountsAnywhere) {
    struct Case {
        std::vector<std::string> args;
        std::string log_file;
        std::string start_line;
    };
    const Case cases[] = {
        {{"--restart", "A.app", "B.app"},
         "B.app/hot-update.log",
         "[INFO] zv-updater start app=--restart update=A.app restart=true\n"},
        {{"X.app", "--restart", "l2"},
         "l2/hot-update.log",
         "[INFO] zv-updater start app=X.app update=--restart restart=true\n"},
        {{"X.app", "Y.app", "--restart"},
         "--restart/hot-update.log",
         "[INFO] zv-updater start app=X.app update=Y.app restart=true\n"},
        {{"X.app", "Y.app", "l4", "--restart=no", "-r"},
         "l4/hot-update.log",
         "[INFO] zv-updater start app=X.app update=Y.app restart=false\n"},
    };
    for (const Case& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_THAT(read_file(work + "/" + c.log_file).value_or(""),
                    ::testing::StartsWith(c.start_line));
    }
    EXPECT_FALSE(exists(record));
}

TEST_F(CliTest, RestartAfterExtraArgumentsRelaunchesWithExactlyFourArguments) {
    // A path a shell would mangle: it must reach "open" as one argument.
    const std::string odd = "My $(touch pwned) App;.app";
    ASSERT_EQ(std::rename((work + "/A.app").c_str(), (work + "/" + odd).c_str()), 0);
    const auto r = run({odd, "dl/A.app", "logs", "extra", "--restart"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(record), "-a\n" + odd + "\n--args\n--updated\n");
    EXPECT_FALSE(exists(work + "/pwned"));
    EXPECT_EQ(bundle_version(work + "/" + odd), "new");
    EXPECT_EQ(log(), "[INFO] zv-updater start app=" + odd +
                         " update=dl/A.app restart=true\n"
                         "[INFO] zv-updater apply succeeded\n");
}

TEST_F(CliTest, FailedRelaunchIsAFailureWithTheNewBundleInstalled) {
    const auto r = run({"A.app", "dl/A.app", "logs", "--restart"}, {{"ZV_OPEN_EXIT", "3"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "io error: open exited with exit status: 3\n");
    EXPECT_THAT(log(), ::testing::EndsWith("[ERROR] zv-updater apply failed: io error: open "
                                           "exited with exit status: 3\n"));
    EXPECT_EQ(read_file(record), "-a\nA.app\n--args\n--updated\n");
    EXPECT_EQ(bundle_version(work + "/A.app"), "new");
    EXPECT_FALSE(exists(work + "/dl/A.app"));
    EXPECT_FALSE(exists(work + "/A.app.bak"));

    make_bundle(work + "/dl/A.app", "newer");
    const auto killed = run({"A.app", "dl/A.app", "logs", "--restart"}, {{"ZV_OPEN_EXIT", "kill"}});
    EXPECT_EQ(killed.exit_code, 1);
    EXPECT_EQ(killed.err, "io error: open exited with signal: 9 (SIGKILL)\n");
    EXPECT_EQ(bundle_version(work + "/A.app"), "newer");
}

TEST_F(CliTest, MissingOpenIsAnIoError) {
    // No "open" anywhere on this PATH.
    const auto r = run_updater({"A.app", "dl/A.app", "logs", "--restart"}, work, "",
                               {{"PATH", scratch.path("nothing")}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "io error: No such file or directory (os error 2)\n");
    EXPECT_EQ(bundle_version(work + "/A.app"), "new");
}

TEST_F(CliTest, UncreatableLogDirectoryStopsBeforeTouchingAnything) {
    testing::write_file(work + "/file", "x");
    const auto r = run({"A.app", "dl/A.app", "file/logs", "--restart"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "log init failed: Not a directory (os error 20)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bundle_version(work + "/A.app"), "old");
    EXPECT_EQ(bundle_version(work + "/dl/A.app"), "new");
    EXPECT_FALSE(exists(record));
}

// Both link cases as the host sees them: a link at update_path fails and leaves the installed
// bundle; a link at app_path gets the bundle it leads to updated, and stays a link.
TEST_F(CliTest, LinksAreRefusedAtUpdatePathAndFollowedAtAppPath) {
    ASSERT_EQ(::symlink("../A.app", (work + "/dl/Link.app").c_str()), 0);
    const auto refused = run({"A.app", "dl/Link.app", "logs"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "invalid bundle path (expected .app directory): dl/Link.app\n");
    EXPECT_EQ(bundle_version(work + "/A.app"), "old");
    EXPECT_EQ(bundle_version(work + "/dl/Link.app"), "old");

    ASSERT_EQ(::symlink("A.app", (work + "/Shortcut.app").c_str()), 0);
    const auto followed = run({"Shortcut.app", "dl/A.app", "logs"});
    EXPECT_EQ(followed.exit_code, 0) << followed.err;
    EXPECT_EQ(bundle_version(work + "/A.app"), "new");
    EXPECT_TRUE(exists(work + "/Shortcut.app"));
    EXPECT_EQ(bundle_version(work + "/Shortcut.app"), "new");
    EXPECT_EQ(entries(work), 4);  // A.app, Shortcut.app, dl, logs
}

TEST_F(CliTest, UpdaterFindingTheLockTakenFailsAtOnceAndTouchesNothing) {
    const int fd = ::open((work + "/A.app.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto r = run({"A.app", "dl/A.app", "logs", "--restart"});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "another update of A.app is in progress\n");
    EXPECT_EQ(log(),
              "[INFO] zv-updater start app=A.app update=dl/A.app restart=true\n"
              "[ERROR] zv-updater apply failed: another update of A.app is in progress\n");
    EXPECT_EQ(bundle_version(work + "/A.app"), "old");
    EXPECT_EQ(bundle_version(work + "/dl/A.app"), "new");
    EXPECT_EQ(entries(work), 4);  // A.app, A.app.lock, dl, logs
    EXPECT_FALSE(exists(record));
}

// Whatever is at the lock's name is never waited on nor written: only a regular file with no
// other name can be the lock.
TEST_F(CliTest, LockNameHoldingNoRegularFileOfOneLinkFailsAtOnceAndTouchesNothing) {
    const std::string lock = work + "/A.app.lock";
    const std::string other = scratch.path("someones-file");
    struct Case {
        const char* what;
        std::function<int()> make;
    };
    const Case cases[] = {
        {"FIFO", [&] { return ::mkfifo(lock.c_str(), 0644); }},
        {"directory", [&] { return ::mkdir(lock.c_str(), 0755); }},
        {"link to a file", [&] { return ::symlink(other.c_str(), lock.c_str()); }},
        {"hard link to a file", [&] { return ::link(other.c_str(), lock.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(other, "someone's data\n");
        ASSERT_EQ(c.make(), 0);
        testing::RunOptions options;
        options.path_prefix = stubs;
        options.deadline = std::chrono::seconds(20);
        const auto r = run_updater({"A.app", "dl/A.app", "logs", "--restart"}, work, options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "io error: cannot lock A.app.lock: not a regular file with one link\n");
        EXPECT_EQ(bundle_version(work + "/A.app"), "old");
        EXPECT_EQ(bundle_version(work + "/dl/A.app"), "new");
        EXPECT_EQ(read_file(other), "someone's data\n");
        EXPECT_TRUE(exists(lock));
        EXPECT_EQ(entries(work), 4);  // A.app, A.app.lock, dl, logs
        EXPECT_FALSE(exists(record));
        ASSERT_EQ(::remove(lock.c_str()), 0);
    }
}

// The host sees one ERROR line and exit 1 for a refused signature, and nothing moves or starts;
// a bundle of the same team goes in as any update does.
TEST_F(CliTest, NewBundleOfAnotherTeamIsRefusedWithOneLineAndNothingMoves) {
    sec_world::Identity ours, theirs;
    theirs.team = "OTHER12345";
    ASSERT_TRUE(sec_world::sign_bundle(work + "/A.app", ours));
    ASSERT_TRUE(sec_world::sign_bundle(work + "/dl/A.app", theirs));
    const std::string text =
        "new bundle's signature does not satisfy the installed application's requirement: code "
        "failed to satisfy specified code requirement(s) (OSStatus -67050)";
    const auto r = run({"A.app", "dl/A.app", "logs", "--restart"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, text + "\n");
    EXPECT_EQ(log(),
              "[INFO] zv-updater start app=A.app update=dl/A.app restart=true\n"
              "[ERROR] zv-updater apply failed: " +
                  text + "\n");
    EXPECT_EQ(read_file(work + "/A.app/Contents/f0"), "old");
    EXPECT_EQ(read_file(work + "/dl/A.app/Contents/f0"), "new");
    EXPECT_EQ(entries(work), 3);  // A.app, dl, logs
    EXPECT_FALSE(exists(record));

    ASSERT_TRUE(sec_world::sign_bundle(work + "/dl/A.app", ours));
    const auto ok = run({"A.app", "dl/A.app", "logs", "--restart"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_THAT(log(), ::testing::EndsWith("restart=true\n[INFO] zv-updater apply succeeded\n"));
    EXPECT_EQ(read_file(work + "/A.app/Contents/f0"), "new");
    EXPECT_EQ(read_file(record), "-a\nA.app\n--args\n--updated\n");
}

// An update killed after its first move leaves work for the next run; the host runs the same
// command again and must learn that the update is done: exit 0, the success line, and the
// relaunch it asked for. Where the new bundle was left beside the installed one, it goes in.
TEST_F(CliTest, RunAgainAfterAKilledUpdateSucceedsAndRelaunches) {
    struct Case {
        const char* what;
        int exchange_refusal;
        testing::Fault fault;
        int step;  // check, clear .bak and .swap, journal, move in beside, swap, then step by step
        const char* at_app;
        const char* at_swap;
    };
    const Case cases[] = {
        {"killed after the swap", 0, testing::Fault::KillAfter, 6, "new", "old"},
        {"killed before the swap", 0, testing::Fault::KillBefore, 6, "old", "new"},
        {"killed with the installed place empty", EXDEV, testing::Fault::KillAfter, 7, "absent",
         "new"},
        {"killed before the old bundle went", EXDEV, testing::Fault::KillBefore, 9, "new",
         "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(record.c_str());
        const pid_t pid = ::fork();
        if (pid == 0) {
            testing::ScriptedOps s;
            s.exchange_refusal = c.exchange_refusal;
            s.fault = c.fault;
            s.fault_step = c.step;
            (void)apply_bundle_update({work + "/A.app", work + "/dl/A.app", work + "/logs", true},
                                      s.ops());
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == testing::KILLED);
        EXPECT_EQ(read_file(work + "/A.app/Contents/f0").value_or("absent"), c.at_app);
        EXPECT_EQ(read_file(work + "/A.app.swap/Contents/f0").value_or("absent"), c.at_swap);
        EXPECT_FALSE(exists(work + "/dl/A.app"));
        ::unlink((work + "/logs/hot-update.log").c_str());

        const auto r = run({"A.app", "dl/A.app", "logs", "--restart"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(log(),
                  "[INFO] zv-updater start app=A.app update=dl/A.app restart=true\n"
                  "[INFO] zv-updater apply succeeded\n");
        EXPECT_EQ(read_file(record), "-a\nA.app\n--args\n--updated\n");
        EXPECT_EQ(bundle_version(work + "/A.app"), "new");
        EXPECT_EQ(entries(work), 3);  // A.app, dl, logs: nothing left beside the bundle

        ASSERT_FALSE(remove_tree(work + "/A.app").has_value());
        make_bundle(work + "/A.app", "old");
        make_bundle(work + "/dl/A.app", "new");
    }
}

// Through a link at app_path: the relaunch and the log name app_path as passed, and a run
// killed while the bundle's place stood empty is put right by running the same command again.
TEST_F(CliTest, LinkedAppPathIsRelaunchedAsPassedAndRecoveredThroughTheLink) {
    ASSERT_EQ(::mkdir((work + "/Volumes").c_str(), 0755), 0);
    ASSERT_EQ(std::rename((work + "/A.app").c_str(), (work + "/Volumes/A.app").c_str()), 0);
    ASSERT_EQ(::symlink("Volumes/A.app", (work + "/A.app").c_str()), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        testing::ScriptedOps s;
        s.fault = testing::Fault::KillAfter;
        s.fault_step = 7;  // the installed bundle moved aside, the new one not yet in
        (void)apply_bundle_update({work + "/A.app", work + "/dl/A.app", work + "/logs", true},
                                  s.ops());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == testing::KILLED);
    ASSERT_FALSE(exists(work + "/Volumes/A.app"));  // the link dangles

    const auto r = run({"A.app", "dl/A.app", "logs", "--restart"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(log(),
              "[INFO] zv-updater start app=A.app update=dl/A.app restart=true\n"
              "[INFO] zv-updater apply succeeded\n");
    EXPECT_EQ(read_file(record), "-a\nA.app\n--args\n--updated\n");
    EXPECT_TRUE(testing::is_link(work + "/A.app"));
    EXPECT_EQ(bundle_version(work + "/Volumes/A.app"), "new");
    EXPECT_EQ(entries(work + "/Volumes"), 1);
    EXPECT_EQ(entries(work), 4);  // A.app, Volumes, dl, logs
}

// Two updaters started together on the same bundles: one installs the new bundle, the other
// fails without touching anything, and the old bundle never comes back.
TEST_F(CliTest, TwoUpdatersAtOnceInstallTheNewBundleOnce) {
    constexpr int FILES = 300;
    const auto start = [&](const std::string& out) {
        std::string prog = ZV_UPDATER_BIN, app = "A.app", update = "dl/A.app", logs = "logs";
        char* argv[] = {prog.data(), app.data(), update.data(), logs.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        pid_t pid = -1;
        if (::posix_spawn(&pid, ZV_UPDATER_BIN, &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    };
    const auto finish = [](pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string busy = "another update of A.app is in progress\n";
    const std::string gone = "update bundle not found: dl/A.app\n";
    int refused_as_busy = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(remove_tree(work + "/A.app").has_value());
        make_bundle(work + "/A.app", "old", FILES);
        make_bundle(work + "/dl/A.app", "new", FILES);
        const std::string err1 = scratch.path("err1"), err2 = scratch.path("err2");
        const pid_t first = start(err1);
        const pid_t second = start(err2);
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        const int codes[] = {finish(first), finish(second)};
        const std::string errs[] = {read_file(err1).value_or(""), read_file(err2).value_or("")};
        ASSERT_EQ(bundle_version(work + "/A.app", FILES), "new");
        EXPECT_FALSE(exists(work + "/dl/A.app"));
        EXPECT_EQ(entries(work), 3);  // A.app, dl, logs
        const int winner = codes[0] == 0 ? 0 : 1;
        ASSERT_EQ(codes[winner], 0) << errs[winner];
        EXPECT_EQ(errs[winner], "");
        EXPECT_EQ(codes[1 - winner], 1);
        EXPECT_TRUE(errs[1 - winner] == busy || errs[1 - winner] == gone) << errs[1 - winner];
        refused_as_busy += errs[1 - winner] == busy;
    }
    std::printf("the second updater found the first at work in %d of 40 rounds\n", refused_as_busy);
}

// A bundle 300 levels deep under macOS's default limit of 256 descriptors: the old bundle goes
// completely, so the next update finds no backup it cannot delete.
TEST_F(CliTest, DeepBundleIsReplacedUnderASmallDescriptorLimit) {
    for (const char* version : {"new", "newer"}) {
        SCOPED_TRACE(version);
        testing::make_deep_tree(work + "/dl/A.app/Contents/Resources", 300, version);
        testing::RunOptions limited;
        limited.max_open_files = 256;
        const auto r = run_updater({"A.app", "dl/A.app", "logs"}, work, limited);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(work + "/A.app/Contents/Resources/d/d/d/a"), version);
        EXPECT_FALSE(exists(work + "/dl/A.app"));
        EXPECT_EQ(entries(work), 3);  // A.app, dl, logs
        make_bundle(work + "/dl/A.app", "newer");
    }
}

// A log file nobody reads from must not stop the update: opening it never waits, and a log that
// cannot be opened loses its lines while the program goes on.
TEST_F(CliTest, FifoWithoutReaderAsTheLogFileNeitherHangsNorStopsTheUpdate) {
    ASSERT_EQ(::mkdir((work + "/logs").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((work + "/logs/hot-update.log").c_str(), 0644), 0);
    testing::RunOptions bounded;
    bounded.deadline = std::chrono::seconds(10);
    const auto ok = run_updater({"A.app", "dl/A.app", "logs"}, work, bounded);
    EXPECT_FALSE(ok.timed_out);
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(bundle_version(work + "/A.app"), "new");

    const auto failed = run_updater({"A.app", "dl/A.app", "logs"}, work, bounded);
    EXPECT_FALSE(failed.timed_out);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "update bundle not found: dl/A.app\n");
}

// Paths come from outside: a line feed in one must not start a line of its own in the log.
// Control characters are escaped there; everything else, non-ASCII text included, is kept. The
// error on standard error is the text itself.
TEST_F(CliTest, ControlCharactersInPathsCannotForgeLogLines) {
    const std::string forged = "dl/X.app\n[INFO] zv-updater apply succeeded";
    const auto r = run({"A\tZev\xc3\xb6ra\x1b\x7f.app", forged, "logs"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "app bundle not found: A\tZev\xc3\xb6ra\x1b\x7f.app\n");
    EXPECT_EQ(log(),
              "[INFO] zv-updater start app=A\\tZev\xc3\xb6ra\\u001b\\u007f.app "
              "update=dl/X.app\\n[INFO] zv-updater apply succeeded restart=false\n"
              "[ERROR] zv-updater apply failed: app bundle not found: "
              "A\\tZev\xc3\xb6ra\\u001b\\u007f.app\n");

    const auto missing = run({"A.app", forged + "\r.app", "logs"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_THAT(log(),
                ::testing::EndsWith("[ERROR] zv-updater apply failed: update bundle not found: "
                                    "dl/X.app\\n[INFO] zv-updater apply succeeded\\r.app\n"));
    EXPECT_EQ(bundle_version(work + "/A.app"), "old");
}

}  // namespace
}  // namespace zv::updater
