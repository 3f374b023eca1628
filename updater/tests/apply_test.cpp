#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <functional>

#include "apply.h"
#include "fs.h"
#include "paths.h"
#include "update_lock.h"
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

// The names in `dir`, sorted.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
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
    std::string swap = app + ".swap";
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
        {s + "Gone.app", BundleRole::Installed, "app bundle not found: " + s + "Gone.app"},
        {s + "Gone.app", BundleRole::Update, "update bundle not found: " + s + "Gone.app"},
        {s + "Gone", BundleRole::Installed, "app bundle not found: " + s + "Gone"},
        {s + "Gone", BundleRole::Update, "update bundle not found: " + s + "Gone"},
        {s + "Dangling.app", BundleRole::Update, "update bundle not found: " + s + "Dangling.app"},
        {s + "File.app", BundleRole::Installed,
         "invalid bundle path (expected .app directory): " + s + "File.app"},
        {s + "Plain", BundleRole::Update,
         "invalid bundle path (expected .app directory): " + s + "Plain"},
        {s + "Upper.APP", BundleRole::Installed,
         "invalid bundle path (expected .app directory): " + s + "Upper.APP"},
        {s + ".app", BundleRole::Installed,
         "invalid bundle path (expected .app directory): " + s + ".app"},
        {app, BundleRole::Installed, "success"},
        {app + "/", BundleRole::Installed, "success"},
        {s + "Link.app", BundleRole::Update, "success"},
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
    EXPECT_THAT(entries(scratch.path("Applications")), ElementsAre("Zevora.app"));
}

TEST_F(ApplyTest, SwapInstallsTheNewBundleWithoutLeavingAppPathEmpty) {
    script.exchange_refusal = 0;
    int checks = 0;
    script.before_each = [&] {
        const std::string v = bundle_version(app);
        EXPECT_TRUE(v == "old" || v == "new") << "app_path holds no complete bundle";
        EXPECT_NE(bundle_version(update), "old") << "update_path holds the old bundle";
        ++checks;
    };
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())), "success");
    EXPECT_THAT(script.calls, ElementsAre("rename " + update + " -> " + swap,
                                          "exchange " + swap + " <-> " + app));
    EXPECT_EQ(checks, 2);
    expect_state("new", "absent", "absent");
    EXPECT_THAT(entries(scratch.path("Applications")), ElementsAre("Zevora.app"));
    EXPECT_TRUE(testing::is_dir(logs));
    EXPECT_EQ(script.pauses, 0);
}

TEST_F(ApplyTest, RefusedSwapFallsBackToMovingStepByStep) {
    for (const int refusal : {EXDEV, EINVAL, ENOSYS}) {
        SCOPED_TRACE(refusal);
        ScriptedOps s;
        s.exchange_refusal = refusal;
        EXPECT_EQ(text_of(apply_bundle_update(options(), s.ops())), "success");
        EXPECT_THAT(
            s.calls,
            ElementsAre("rename " + update + " -> " + swap, "exchange " + swap + " <-> " + app,
                        "rename " + app + " -> " + backup, "rename " + swap + " -> " + app));
        expect_state("new", "absent", "absent");
        EXPECT_THAT(entries(scratch.path("Applications")), ElementsAre("Zevora.app"));
        reset();
    }
}

// Whatever an earlier run or someone else left at the backup or swap name goes, links without
// being followed, and the update goes on.
TEST_F(ApplyTest, LeftoversBesideTheBundleAreClearedWithoutFollowingLinks) {
    const std::string elsewhere = scratch.path("Elsewhere.app");
    const std::string dangling_target = scratch.path("Applications/nowhere.app");
    struct Leftover {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Leftover leftovers[] = {
        {"older bundle", [](const std::string& at) { make_bundle(at, "older", 7); }},
        {"link to a bundle",
         [&](const std::string& at) { ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0); }},
        {"dangling link",
         [&](const std::string& at) {
             ASSERT_EQ(::symlink(dangling_target.c_str(), at.c_str()), 0);
         }},
        {"plain file", [](const std::string& at) { write_file(at, "someone's file"); }},
        {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const int refusal : {0, EXDEV}) {
        for (const Leftover& leftover : leftovers) {
            for (const std::string& at : {backup, swap}) {
                SCOPED_TRACE(std::string(leftover.what) + " at " + at + ", exchange " +
                             std::to_string(refusal));
                // What an earlier round left behind must not spoil this one.
                for (const std::string& name : {backup, swap}) {
                    if (testing::is_dir(name) && !testing::is_link(name)) {
                        ASSERT_FALSE(remove_tree(name).has_value());
                    } else {
                        ::unlink(name.c_str());
                    }
                }
                make_bundle(elsewhere, "kept");
                leftover.make(at);
                ScriptedOps s;
                s.exchange_refusal = refusal;
                EXPECT_EQ(text_of(apply_bundle_update(options(), s.ops())), "success");
                expect_state("new", "absent", "absent");
                EXPECT_FALSE(exists(swap));
                EXPECT_FALSE(exists(dangling_target));
                EXPECT_EQ(bundle_version(elsewhere), "kept");
                ASSERT_FALSE(remove_tree(elsewhere).has_value());
                reset();
            }
        }
    }
}

TEST_F(ApplyTest, ThreeFailedRenamesThenSuccessCostThreePauses) {
    // Step by step: the move aside is retried.
    script.fail_rename(app, backup, {EBUSY, EBUSY, EBUSY});
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())), "success");
    EXPECT_EQ(script.pauses, 3);
    expect_state("new", "absent", "absent");

    // With a swap: moving the new bundle beside the installed one is retried.
    reset();
    ScriptedOps swapping;
    swapping.exchange_refusal = 0;
    swapping.fail_rename(update, swap, {EBUSY, EBUSY, EBUSY});
    EXPECT_EQ(text_of(apply_bundle_update(options(), swapping.ops())), "success");
    EXPECT_EQ(swapping.pauses, 3);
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

TEST_F(ApplyTest, NewBundleThatCannotBeMovedBesideTheInstalledOneChangesNothing) {
    for (const int refusal : {0, EXDEV}) {
        SCOPED_TRACE(refusal);
        ScriptedOps s;
        s.exchange_refusal = refusal;
        std::deque<int> errors = repeat(EBUSY, 7);
        errors.push_back(EACCES);
        s.fail_rename(update, swap, errors);
        EXPECT_EQ(text_of(apply_bundle_update(options(), s.ops())),
                  "io error: Permission denied (os error 13)");
        EXPECT_EQ(s.calls.size(), 8u);
        EXPECT_EQ(s.pauses, 7);
        expect_state("old", "absent", "new");
    }
}

TEST_F(ApplyTest, FailedBackupMoveLeavesTheInstalledBundleInPlace) {
    std::deque<int> errors = repeat(EBUSY, 7);
    errors.push_back(EACCES);
    script.fail_rename(app, backup, errors);
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "io error: backup rename failed: Permission denied (os error 13)");
    EXPECT_EQ(script.pauses, 7);
    EXPECT_EQ(script.calls.back(), "rename " + swap + " -> " + update);
    expect_state("old", "absent", "new");
    EXPECT_FALSE(exists(swap));
}

TEST_F(ApplyTest, FailedMoveInPutsTheBackupBack) {
    std::deque<int> errors = repeat(EBUSY, 7);
    errors.push_back(EIO);
    script.fail_rename(swap, app, errors);
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "io error: Input/output error (os error 5)");
    EXPECT_EQ(script.pauses, 7);
    ASSERT_GE(script.calls.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(script.calls.end() - 2, script.calls.end()),
                ElementsAre("rename " + backup + " -> " + app, "rename " + swap + " -> " + update));
    expect_state("old", "absent", "new");
    EXPECT_FALSE(exists(swap));
}

TEST_F(ApplyTest, FailedRollbackLeavesTheInstalledBundleAtTheBackupPath) {
    script.fail_rename(swap, app, repeat(EXDEV, 8));
    script.fail_rename(backup, app, repeat(EACCES, 8));
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())),
              "rollback failed after apply error: Invalid cross-device link (os error 18); "
              "rollback: Permission denied (os error 13)");
    EXPECT_EQ(script.pauses, 14);
    expect_state("absent", "old", "new");
}

// Two applications whose names are not UTF-8 sit in one folder: each keeps leftovers of its
// own, so one's update never deletes the only copy the other's failed update left aside.
TEST_F(ApplyTest, BundlesWhoseNamesAreNotUtf8KeepLeftoversApart) {
    const std::string first = scratch.path("Applications/\xff.app");
    const std::string second = scratch.path("Applications/\xfe.app");
    const std::string update2 = scratch.path("Downloads/\xfe.app");
    make_bundle(first, "first");
    make_bundle(second, "second");
    make_bundle(update2, "second-new");
    // The first one's update fails with its installed place empty and its bundle aside.
    script.fail_rename(swap_path_for(first), first, repeat(EIO, 8));
    script.fail_rename(backup_path_for(first), first, repeat(EIO, 8));
    EXPECT_THAT(text_of(apply_bundle_update({first, update, logs, false}, script.ops())),
                ::testing::StartsWith("rollback failed after apply error: "));
    ASSERT_FALSE(exists(first));
    EXPECT_EQ(bundle_version(backup_path_for(first)), "first");

    ScriptedOps other;
    EXPECT_EQ(text_of(apply_bundle_update({second, update2, logs, false}, other.ops())), "success");
    EXPECT_EQ(bundle_version(second), "second-new");
    EXPECT_EQ(bundle_version(backup_path_for(first)), "first");

    ScriptedOps again;
    EXPECT_EQ(text_of(apply_bundle_update({first, update, logs, false}, again.ops())), "success");
    EXPECT_EQ(bundle_version(first), "new");
    EXPECT_THAT(entries(scratch.path("Applications")),
                ::testing::UnorderedElementsAre("Zevora.app", "\xff.app", "\xfe.app"));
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
    EXPECT_THAT(s.calls, ElementsAre("rename " + update + " -> Zevora.app.swap",
                                     "exchange Zevora.app.swap <-> Zevora.app",
                                     "rename Zevora.app -> Zevora.app.bak",
                                     "rename Zevora.app.swap -> Zevora.app"));
    expect_state("new", "absent", "absent");
}

// A link at update_path is not a bundle: moving it in would install the link, and deleting the
// old bundle would then delete what it leads to. Two paths to one directory are one bundle.
TEST_F(ApplyTest, LinksAtUpdatePathAndOneBundleTwiceAreRefusedBeforeAnythingMoves) {
    const std::string downloads = scratch.path("Downloads");
    make_bundle(downloads + "/Other.app", "other");
    const std::string to_installed = downloads + "/ToInstalled.app";
    const std::string to_sibling = downloads + "/ToSibling.app";
    ASSERT_EQ(::symlink(app.c_str(), to_installed.c_str()), 0);
    ASSERT_EQ(::symlink("Other.app", to_sibling.c_str()), 0);
    const std::string app_to_update = scratch.path("Applications/Linked.app");
    ASSERT_EQ(::symlink(update.c_str(), app_to_update.c_str()), 0);
    const std::string invalid = "invalid bundle path (expected .app directory): ";
    const std::string same = "update bundle is the installed bundle: ";

    struct Case {
        std::string app_path, update_path, expected;
    };
    const Case cases[] = {
        {app, to_installed, invalid + to_installed},
        {app, to_installed + "/", invalid + to_installed + "/"},
        {app, to_sibling, invalid + to_sibling},
        {app, to_sibling + "/.", invalid + to_sibling + "/."},
        {app, app, same + app},
        {app, scratch.path("Downloads/../Applications/Zevora.app"),
         same + scratch.path("Downloads/../Applications/Zevora.app")},
        {app_to_update, update, same + update},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app_path + " " + c.update_path);
        for (const int refusal : {0, EXDEV}) {
            ScriptedOps s;
            s.exchange_refusal = refusal;
            EXPECT_EQ(
                text_of(apply_bundle_update({c.app_path, c.update_path, logs, false}, s.ops())),
                c.expected);
            EXPECT_TRUE(s.calls.empty());
        }
        expect_state("old", "absent", "new");
        EXPECT_EQ(bundle_version(downloads + "/Other.app"), "other");
        EXPECT_EQ(bundle_version(to_sibling), "other");
        EXPECT_EQ(bundle_version(app_to_update), "new");
        EXPECT_THAT(entries(scratch.path("Applications")),
                    ::testing::UnorderedElementsAre("Zevora.app", "Linked.app"));
    }
}

// The user keeps the bundle elsewhere and a link where the host looks for it: the bundle is
// updated where it is and the link stays as it was.
TEST_F(ApplyTest, LinkAtAppPathUpdatesTheBundleItLeadsTo) {
    const std::string target = scratch.path("Volumes/Apps/Zevora.app");
    ASSERT_FALSE(remove_tree(app).has_value());
    make_bundle(target, "old");
    ASSERT_EQ(::symlink("../Volumes/Apps/Zevora.app", app.c_str()), 0);
    for (const int refusal : {0, EXDEV}) {
        SCOPED_TRACE(refusal);
        ScriptedOps s;
        s.exchange_refusal = refusal;
        for (const std::string& spelling : {app, app + "/"}) {
            EXPECT_EQ(text_of(apply_bundle_update({spelling, update, logs, false}, s.ops())),
                      "success");
            char link[4096];
            const ssize_t n = ::readlink(app.c_str(), link, sizeof link);
            EXPECT_EQ(std::string(link, n > 0 ? n : 0), "../Volumes/Apps/Zevora.app");
            EXPECT_EQ(bundle_version(target), "new");
            EXPECT_FALSE(exists(update));
            EXPECT_THAT(entries(scratch.path("Applications")), ElementsAre("Zevora.app"));
            EXPECT_THAT(entries(scratch.path("Volumes/Apps")), ElementsAre("Zevora.app"));
            make_bundle(update, "new");
            ASSERT_FALSE(remove_tree(target).has_value());
            make_bundle(target, "old");
        }
    }
}

TEST_F(ApplyTest, SecondUpdaterFailsAtOnceAndTouchesNothing) {
    // Held through the link as well: the lock belongs to the bundle, not to its spelling.
    const std::string link = scratch.path("Zevora.app");
    ASSERT_EQ(::symlink(app.c_str(), link.c_str()), 0);
    UpdateLock first(lock_path_for(app));
    std::optional<IoError> error;
    ASSERT_EQ(first.take(error), UpdateLock::Outcome::Held);
    for (const std::string& spelling : {app, link}) {
        for (const int refusal : {0, EXDEV}) {
            ScriptedOps s;
            s.exchange_refusal = refusal;
            EXPECT_EQ(text_of(apply_bundle_update({spelling, update, logs, true}, s.ops())),
                      "another update of " + spelling + " is in progress");
            EXPECT_TRUE(s.calls.empty());
        }
    }
    expect_state("old", "absent", "new");
    EXPECT_FALSE(exists(logs));

    first.release();
    EXPECT_THAT(entries(scratch.path("Applications")), ElementsAre("Zevora.app"));
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())), "success");
    EXPECT_THAT(entries(scratch.path("Applications")), ElementsAre("Zevora.app"));
}

TEST_F(ApplyTest, LockFileLeftByAKilledRunIsTakenOver) {
    write_file(lock_path_for(app), "");
    EXPECT_EQ(text_of(apply_bundle_update(options(), script.ops())), "success");
    expect_state("new", "absent", "absent");
    EXPECT_THAT(entries(scratch.path("Applications")), ElementsAre("Zevora.app"));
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

// Deleting the old bundle after success is best effort: an entry that cannot be unlinked (immutable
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
        // After a swap the old bundle stays at the swap name, step by step at the backup name.
        const std::string left = refusal == 0 ? swap : backup;
        EXPECT_TRUE(exists(left + "/Contents/f0"));
        // The old bundle goes back in place for the second round.
        ASSERT_FALSE(remove_tree(app).has_value());
        ASSERT_EQ(std::rename(left.c_str(), app.c_str()), 0);
        make_bundle(update, "new");
    }
}

}  // namespace
}  // namespace zv::updater
