// The built program, run as the host runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include "scratch.h"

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

}  // namespace
}  // namespace zv::updater
