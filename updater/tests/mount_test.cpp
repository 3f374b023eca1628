// Deleting an old bundle never reaches into another file system mounted inside it: the mount
// point is neither entered nor removed, the update says so, and the old bundle waits beside the
// installed one for a run after the unmount.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "apply.h"
#include "scratch.h"
#include "scripted_ops.h"

namespace zv::updater {
namespace {

using testing::bundle_version;
using testing::exists;
using testing::make_bundle;
using testing::read_file;

// Every mounting test first clears what killed runs left, then mounts where its mounts end
// with its process.
class MountingTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::clear_stale_mounts();
        (void)testing::own_mount_namespace();
    }
};

class MountInsideBundle : public MountingTest {
protected:
    // A tmpfs (or, with `bind_from`, a bind mount of a directory of this file system) at
    // `point`, holding the file "keep". Skips the test where mounting is not allowed.
    bool mount_at(const std::string& point, const std::string& bind_from = "") {
        ::mkdir(point.c_str(), 0755);
        const int rc = bind_from.empty()
                           ? ::mount("zv-test", point.c_str(), "tmpfs", 0, "size=1m")
                           : ::mount(bind_from.c_str(), point.c_str(), nullptr, MS_BIND, nullptr);
        if (rc != 0) {
            skip_reason = std::string("cannot mount here (") + std::strerror(errno) +
                          "): needs root and the right to mount";
            return false;
        }
        testing::write_file(point + "/keep", "mounted");
        return true;
    }

    testing::MountScratch scratch;
    std::string app = scratch.path("Applications/Zevora.app");
    std::string update = scratch.path("Downloads/Zevora.app");
    ApplyOptions options{app, update, scratch.path("logs"), false};
    std::string skip_reason;
};

std::string refusal(const std::string& point) {
    return "io error: not deleting " + point +
           ": another file system is mounted there (unmount it and run again)";
}

TEST_F(MountInsideBundle, OldBundleWithAMountStaysAsideAndTheUpdateSaysSo) {
    struct Case {
        const char* what;
        int exchange_refusal;  // 0: the atomic swap; EXDEV: step by step
        bool bind;
        const char* aside;  // where the old bundle waits
    };
    const Case cases[] = {
        {"tmpfs, swapped", 0, false, ".swap"},
        {"tmpfs, step by step", EXDEV, false, ".bak"},
        {"bind mount, swapped", 0, true, ".swap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::MountScratch round;
        app = round.path("Applications/Zevora.app");
        update = round.path("Downloads/Zevora.app");
        options = ApplyOptions{app, update, round.path("logs"), false};
        make_bundle(app, "old");
        make_bundle(update, "new");
        const std::string source = round.path("elsewhere");
        ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
        if (!mount_at(app + "/Contents/mnt", c.bind ? source : "")) GTEST_SKIP() << skip_reason;

        testing::ScriptedOps s;
        s.exchange_refusal = c.exchange_refusal;
        const auto result = apply_bundle_update(options, s.ops());
        const std::string aside = app + c.aside;
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->text(), refusal(aside + "/Contents/mnt"));
        EXPECT_EQ(bundle_version(app), "new");
        EXPECT_EQ(read_file(aside + "/Contents/mnt/keep"), "mounted");
        if (c.bind) {
            EXPECT_EQ(read_file(source + "/keep"), "mounted");
        }
    }
}

TEST_F(MountInsideBundle, LeftoverWithAMountStopsTheUpdateBeforeAnyMove) {
    struct Case {
        const char* what;
        const char* leftover;
        const char* point;  // below the leftover
    };
    for (const Case c : {Case{"inside the leftover", ".swap", "/Contents/mnt"},
                         Case{"the leftover itself", ".bak", ""}}) {
        SCOPED_TRACE(c.what);
        testing::MountScratch round;
        app = round.path("Applications/Zevora.app");
        update = round.path("Downloads/Zevora.app");
        options = ApplyOptions{app, update, round.path("logs"), false};
        make_bundle(app, "old");
        make_bundle(update, "new");
        const std::string leftover = app + c.leftover;
        make_bundle(leftover, "older");
        const std::string point = leftover + c.point;
        if (!mount_at(point)) GTEST_SKIP() << skip_reason;

        testing::ScriptedOps s;
        const auto result = apply_bundle_update(options, s.ops());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->text(), refusal(point));
        EXPECT_TRUE(s.calls.empty());
        EXPECT_EQ(bundle_version(app), "old");
        EXPECT_EQ(bundle_version(update), "new");
        EXPECT_EQ(read_file(point + "/keep"), "mounted");

        // Once unmounted, the next run clears the leftover and updates.
        testing::unmount_all_under(round.dir());
        testing::ScriptedOps again;
        const auto after = apply_bundle_update(options, again.ops());
        EXPECT_FALSE(after.has_value()) << after->text();
        EXPECT_EQ(bundle_version(app), "new");
        EXPECT_FALSE(exists(leftover));
    }
}

// A test process killed while its tmpfs is mounted inside a bundle (the lock on the mounting
// test's directory dies with it), beside a test still running that holds a mount of its own.
TEST_F(MountingTest, WhatAKilledRunMountedIsClearedAndARunningTestsMountStays) {
    testing::MountScratch running;
    const std::string held = running.path("mnt");
    ::mkdir(held.c_str(), 0755);
    if (::mount("zv-test", held.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount here (" << std::strerror(errno) << ")";
    }
    for (const bool own_namespace : {true, false}) {
        SCOPED_TRACE(own_namespace ? "in a mount namespace of its own" : "in the shared one");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            if (own_namespace && !testing::own_mount_namespace()) ::_exit(2);
            testing::MountScratch scratch;
            const std::string app = scratch.path("Applications/Zevora.app");
            testing::make_bundle(app, "old");
            const std::string point = app + "/Contents/mnt";
            if (::mkdir(point.c_str(), 0755) != 0 ||
                ::mount("zv-test", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
                ::_exit(3);
            }
            const std::string line = scratch.dir() + "\n";
            if (::write(report[1], line.data(), line.size()) != ssize_t(line.size())) ::_exit(4);
            for (;;) ::pause();
        }
        ::close(report[1]);
        std::string dir;
        char c;
        while (::read(report[0], &c, 1) == 1 && c != '\n') dir += c;
        ::close(report[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (dir.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 2) {
            continue;  // no namespace of its own here; the shared case stands for it
        }
        ASSERT_FALSE(dir.empty()) << "the killed run did not mount (exit " << status << ")";
        const std::string point = dir + "/Applications/Zevora.app/Contents/mnt";
        struct stat st;
        ASSERT_EQ(::stat(point.c_str(), &st), 0);
        struct stat parent;
        ASSERT_EQ(::stat((point + "/..").c_str(), &parent), 0);
        // Its own namespace took the mount with it; the shared one still has it.
        EXPECT_EQ(st.st_dev != parent.st_dev, !own_namespace);

        testing::clear_stale_mounts();
        EXPECT_FALSE(exists(dir));
        EXPECT_FALSE(exists(point));
    }
    // The running test's directory and mount stay.
    struct stat st, parent;
    ASSERT_EQ(::stat(held.c_str(), &st), 0);
    ASSERT_EQ(::stat(running.dir().c_str(), &parent), 0);
    EXPECT_NE(st.st_dev, parent.st_dev);
}

}  // namespace
}  // namespace zv::updater
