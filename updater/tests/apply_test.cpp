#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "apply.h"
#include "fs.h"
#include "scratch.h"
#include "scripted_ops.h"

namespace zv::updater {
namespace {

using testing::bundle_version;
using ::testing::ElementsAre;
using testing::exists;
using testing::make_bundle;
using testing::Scratch;
using testing::ScriptedOps;
using testing::write_file;

std::string text_of(const std::optional<ApplyError>& err) {
    return err ? err->text() : "success";
}

std::deque<int> repeat(int err, int times) {
    return std::deque<int>(times, err);
}

// An installed bundle, a new one in a download folder, and the paths around them.
class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_bundle(app, "old");
        make_bundle(update, "new");
    }

    // Back to an installed old bundle and a downloaded new one.
    void reset() {
        ASSERT_FALSE(remove_tree(app).has_value());
        make_bundle(app, "old");
        make_bundle(update, "new");
    }

    ApplyOptions options() const { return ApplyOptions{app, update, logs, false}; }

    // What each of the three places holds: a bundle's version, or "absent".
    void expect_state(const std::string& at_app, const std::string& at_backup,
                      const std::string& at_update) {
        const auto holds = [](const std::string& path) {
            return exists(path) ? bundle_version(path) : std::string("absent");
        };
        EXPECT_EQ(holds(app), at_app) << "app_path";
        EXPECT_EQ(holds(backup), at_backup) << "backup path";
        EXPECT_EQ(holds(update), at_update) << "update_path";
    }

    Scratch scratch;
    std::string app = scratch.path("Applications/Zevora.app");
    std::string backup = app + ".bak";
    std::string update = scratch.path("Downloads/Zevora.app");
    std::string logs = scratch.path("Logs/Zevora");
    ScriptedOps script;
};

TEST_F(ApplyTest, ValidationNamesTheMissingBundleByRoleAndRejectsNonBundles) {
    write_file(scratch.path("File.app"), "not a directory");
    ASSERT_EQ(::mkdir(scratch.path("Plain").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(scratch.path("Upper.APP").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(scratch.path(".app").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(app.c_str(), scratch.path("Link.app").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", scratch.path("Dangling.app").c_str()), 0);

    struct Case {
        std::string path;
        BundleRole role;
        std::string expected;
    };
    const std::string s = scratch.dir() + "/";
    const Case cases[] = {
        {s + "Gone.app", BundleRole::installed, "app bundle not found: " + s + "Gone.app"},
        {s + "Gone.app", BundleRole::update, "update bundle not found: " + s + "Gone.app"},
        {s + "Gone", BundleRole::installed, "app bundle not found: " + s + "Gone"},
        {s + "Gone", BundleRole::update, "update bundle not found: " + s + "Gone"},
        {s + "Dangling.app", BundleRole::update, "update bundle not found: " + s + "Dangling.app"},
        {s + "File.app", BundleRole::installed,
         "invalid bundle path (expected .app directory): " + s + "File.app"},
        {s + "Plain", BundleRole::update,
         "invalid bundle path (expected .app directory): " + s + "Plain"},
        {s + "Upper.APP", BundleRole::installed,
         "invalid bundle path (expected .app directory): " + s + "Upper.APP"},
        {s + ".app", BundleRole::installed,
         "invalid bundle path (expected .app directory): " + s + ".app"},
        {app, BundleRole::installed, "success"},
        {app + "/", BundleRole::installed, "success"},
        {s + "Link.app", BundleRole::update, "success"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(validate_app_bundle(c.path, c.role)), c.expected) << c.path;
    }
}

TEST_F(ApplyTest, FailedChecksChangeNothing) {
    write_file(scratch.path("file"), "x");
    struct Case {
        ApplyOptions options;
        std::string expected;
    };
    const Case cases[] = {
        {{app + "x.app", update, logs, false}, "app bundle not found: " + app + "x.app"},
        {{app, update + "x.app", logs, false}, "update bundle not found: " + update + "x.app"},
        {{scratch.path("Applications"), update, logs, false},
         "invalid bundle path (expected .app directory): " + scratch.path("Applications")},
        {{app, update, scratch.path("file/logs"), true}, "io error: Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(apply_bundle_update(c.options, script.ops())), c.expected);
    }
    EXPECT_TRUE(script.calls.empty());
    expect_state("old", "absent", "new");
    EXPECT_FALSE(exists(logs));
}

TEST_F(ApplyTest, SwapInstallsTheNewBundleWithoutLeavingAppPathEmpty) {
    script.exchange_refusal = 0;
    int checks = 0;
    script.before_each = [&] {
        const std::string v = bundle_version(app);
        EXPECT_TRUE(v == "old" || v == "new") << "app_path holds no complete bundle";
        ++checks;
    };
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())), "success");
    EXPECT_THAT(script.calls, ElementsAre("exchange " + update + " <-> " + app,
                                          "rename " + update + " -> " + backup));
    EXPECT_EQ(checks, 2);
    expect_state("new", "absent", "absent");
    EXPECT_TRUE(testing::is_dir(logs));
    EXPECT_EQ(script.pauses, 0);
}

TEST_F(ApplyTest, RefusedSwapFallsBackToMovingStepByStep) {
    for (const int refusal : {EXDEV, EINVAL, ENOSYS}) {
        SCOPED_TRACE(refusal);
        ScriptedOps s;
        s.exchange_refusal = refusal;
        EXPECT_EQ(text_of(apply_bundle_update(options(), s.ops())), "success");
        EXPECT_THAT(s.calls, ElementsAre("exchange " + update + " <-> " + app,
                                         "rename " + app + " -> " + backup,
                                         "rename " + update + " -> " + app));
        expect_state("new", "absent", "absent");
        reset();
    }
}

TEST_F(ApplyTest, LeftoverBackupIsReplacedOnBothPaths) {
    for (const int refusal : {0, EXDEV}) {
        SCOPED_TRACE(refusal);
        make_bundle(backup, "older", 7);
        ScriptedOps s;
        s.exchange_refusal = refusal;
        EXPECT_EQ(text_of(apply_bundle_update(options(), s.ops())), "success");
        expect_state("new", "absent", "absent");
        reset();
    }
}

TEST_F(ApplyTest, LeftoverBackupLinkIsRemovedWithoutTouchingItsTarget) {
    const std::string elsewhere = scratch.path("Elsewhere.app");
    make_bundle(elsewhere, "kept");
    ASSERT_EQ(::symlink(elsewhere.c_str(), backup.c_str()), 0);
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())), "success");
    expect_state("new", "absent", "absent");
    EXPECT_EQ(bundle_version(elsewhere), "kept");
}

TEST_F(ApplyTest, BackupPathHoldingAPlainFileStopsTheUpdate) {
    write_file(backup, "someone else's file");
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "io error: Not a directory (os error 20)");
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(testing::read_file(backup), "someone else's file");
    EXPECT_EQ(bundle_version(app), "old");
    EXPECT_EQ(bundle_version(update), "new");
}

TEST_F(ApplyTest, ThreeFailedRenamesThenSuccessCostThreePauses) {
    // Step by step: the move aside is retried.
    script.fail_rename(app, backup, {EBUSY, EBUSY, EBUSY});
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())), "success");
    EXPECT_EQ(script.pauses, 3);
    expect_state("new", "absent", "absent");

    // After a swap: moving the old bundle on to the backup path is retried.
    reset();
    ScriptedOps swap;
    swap.exchange_refusal = 0;
    swap.fail_rename(update, backup, {EBUSY, EBUSY, EBUSY});
    EXPECT_EQ(text_of(apply_bundle_update(options(), swap.ops())), "success");
    EXPECT_EQ(swap.pauses, 3);
    expect_state("new", "absent", "absent");
}

TEST_F(ApplyTest, RenameWithRetryGivesTheEighthError) {
    const std::string from = scratch.path("from"), to = scratch.path("to");
    write_file(from, "x");
    std::deque<int> errors = repeat(EBUSY, 7);
    errors.push_back(EACCES);
    script.fail_rename(from, to, errors);
    const auto err = rename_with_retry(from, to, script.ops());
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "Permission denied (os error 13)");
    EXPECT_EQ(err->raw_os_error(), EACCES);
    EXPECT_EQ(script.calls.size(), 8u);
    EXPECT_EQ(script.pauses, 7);
    EXPECT_TRUE(exists(from));

    // An eighth attempt that succeeds is still a success.
    ScriptedOps last;
    last.fail_rename(from, to, repeat(EBUSY, 7));
    EXPECT_FALSE(rename_with_retry(from, to, last.ops()).has_value());
    EXPECT_EQ(last.pauses, 7);
    EXPECT_TRUE(exists(to));
}

TEST_F(ApplyTest, FailedBackupMoveLeavesTheInstalledBundleInPlace) {
    std::deque<int> errors = repeat(EBUSY, 7);
    errors.push_back(EACCES);
    script.fail_rename(app, backup, errors);
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "io error: backup rename failed: Permission denied (os error 13)");
    EXPECT_EQ(script.pauses, 7);
    expect_state("old", "absent", "new");
}

TEST_F(ApplyTest, FailedMoveOnAfterASwapIsUndone) {
    script.exchange_refusal = 0;
    script.before_each = [&] {
        const std::string v = bundle_version(app);
        EXPECT_TRUE(v == "old" || v == "new") << "app_path holds no complete bundle";
    };
    std::deque<int> errors = repeat(EBUSY, 7);
    errors.push_back(ENOTEMPTY);
    script.fail_rename(update, backup, errors);
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "io error: backup rename failed: Directory not empty (os error 39)");
    EXPECT_EQ(script.calls.back(), "exchange " + update + " <-> " + app);
    expect_state("old", "absent", "new");
}

TEST_F(ApplyTest, SwapThatCannotBeUndoneIsAFailedRollback) {
    script.exchange_failures = {0};  // the first swap goes through, every later one fails
    script.exchange_refusal = EIO;
    script.fail_rename(update, backup, repeat(ENOTEMPTY, 8));
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "rollback failed after apply error: backup rename failed: Directory not empty "
              "(os error 39); rollback: Input/output error (os error 5)");
    EXPECT_EQ(script.pauses, 14);
    // Both bundles survive: the new one installed, the old one where the new one was.
    expect_state("new", "absent", "old");
}

TEST_F(ApplyTest, FailedMoveInPutsTheBackupBack) {
    std::deque<int> errors = repeat(EBUSY, 7);
    errors.push_back(EIO);
    script.fail_rename(update, app, errors);
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "io error: Input/output error (os error 5)");
    EXPECT_EQ(script.pauses, 7);
    EXPECT_EQ(script.calls.back(), "rename " + backup + " -> " + app);
    expect_state("old", "absent", "new");
}

TEST_F(ApplyTest, FailedRollbackLeavesTheInstalledBundleAtTheBackupPath) {
    script.fail_rename(update, app, repeat(EXDEV, 8));
    script.fail_rename(backup, app, repeat(EACCES, 8));
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "rollback failed after apply error: Invalid cross-device link (os error 18); "
              "rollback: Permission denied (os error 13)");
    EXPECT_EQ(script.pauses, 14);
    expect_state("absent", "old", "new");
}

TEST_F(ApplyTest, SamePathTwiceIsNeverSwappedWithItself) {
    script.exchange_refusal = 0;
    const ApplyOptions same{app, app, logs, false};
    EXPECT_EQ(text_of(apply_bundle_update(same, script.ops())),
              "io error: No such file or directory (os error 2)");
    for (const std::string& call : script.calls)
        EXPECT_EQ(call.find("exchange"), std::string::npos);
    EXPECT_EQ(bundle_version(app), "old");
    EXPECT_FALSE(exists(backup));
}

TEST_F(ApplyTest, BareBundleNameKeepsItsBackupInTheCurrentDirectory) {
    const std::string cwd = scratch.path("Applications");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    make_bundle("Zevora.app.bak", "older");
    ScriptedOps s;
    const auto result = apply_bundle_update({"Zevora.app", update, logs, false}, s.ops());
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(text_of(result), "success");
    EXPECT_THAT(s.calls[1], "rename Zevora.app -> Zevora.app.bak");
    expect_state("new", "absent", "absent");
}

// Across file systems nothing can be renamed: the swap is refused, the move in fails eight
// times for real, and the installed bundle comes back.
TEST_F(ApplyTest, UpdateOnAnotherVolumeIsRolledBack) {
    struct stat shm, here;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch.dir().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on another file system than the build tree";
    }
    const std::string other = testing::make_temp_dir("/dev/shm");
    ASSERT_FALSE(other.empty());
    const std::string remote = other + "/Zevora.app";
    make_bundle(remote, "new");
    const auto result = apply_bundle_update({app, remote, logs, false});
    EXPECT_EQ(text_of(result), "io error: Invalid cross-device link (os error 18)");
    EXPECT_EQ(bundle_version(app), "old");
    EXPECT_FALSE(exists(backup));
    EXPECT_EQ(bundle_version(remote), "new");
    (void)remove_tree(other);
}

// Deleting the backup after success is best effort: an entry that cannot be unlinked (immutable
// here) leaves the backup behind and the update still succeeds.
TEST_F(ApplyTest, BackupThatCannotBeDeletedIsLeftBehind) {
    // Holds one file immutable for the test's lifetime, so the scratch tree can always go.
    struct Pin {
        int fd = -1;
        int original = 0;
        bool set = false;
        ~Pin() {
            if (set) ::ioctl(fd, FS_IOC_SETFLAGS, &original);
            if (fd >= 0) ::close(fd);
        }
    } pin;
    pin.fd = ::open((app + "/Contents/f0").c_str(), O_RDONLY);
    ASSERT_GE(pin.fd, 0);
    int flags = 0;
    if (::ioctl(pin.fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
    pin.original = flags;
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(pin.fd, FS_IOC_SETFLAGS, &flags) != 0) GTEST_SKIP() << "no immutable files here";
    pin.set = true;

    for (const int refusal : {0, EXDEV}) {
        SCOPED_TRACE(refusal);
        ScriptedOps s;
        s.exchange_refusal = refusal;
        EXPECT_EQ(text_of(apply_bundle_update(options(), s.ops())), "success");
        EXPECT_EQ(bundle_version(app), "new");
        EXPECT_FALSE(exists(update));
        EXPECT_TRUE(exists(backup + "/Contents/f0"));
        // The old bundle goes back in place for the second round.
        ASSERT_FALSE(remove_tree(app).has_value());
        ASSERT_EQ(std::rename(backup.c_str(), app.c_str()), 0);
        make_bundle(update, "new");
    }
}

}  // namespace
}  // namespace zv::updater
