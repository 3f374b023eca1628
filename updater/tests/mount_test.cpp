// Deleting an old bundle never reaches into another file system mounted inside it: the mount
// point is neither entered nor removed, the update says so, and the old bundle waits beside the
// installed one for a run after the unmount.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "apply.h"
#include "scratch.h"
#include "scripted_ops.h"

namespace zv::updater {
namespace {

using testing::bundle_version;
using testing::exists;
using testing::make_bundle;
using testing::read_file;

// Detaches every mount at or below `dir` (the mounts move with the bundles they are in).
void unmount_all_under(const std::string& dir) {
    for (bool found = true; found;) {
        found = false;
        std::ifstream info("/proc/self/mountinfo");
        std::string line;
        while (std::getline(info, line)) {
            std::istringstream fields(line);
            std::string id, parent, devno, root, point;
            fields >> id >> parent >> devno >> root >> point;
            if (point == dir || point.rfind(dir + "/", 0) == 0) {
                if (::umount2(point.c_str(), MNT_DETACH) == 0) found = true;
            }
        }
    }
}

class MountInsideBundle : public ::testing::Test {
protected:
    void TearDown() override { unmount_all_under(scratch.dir()); }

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

    testing::Scratch scratch;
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
        testing::Scratch round;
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
        unmount_all_under(round.dir());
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
        testing::Scratch round;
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
        unmount_all_under(round.dir());
        testing::ScriptedOps again;
        const auto after = apply_bundle_update(options, again.ops());
        EXPECT_FALSE(after.has_value()) << after->text();
        EXPECT_EQ(bundle_version(app), "new");
        EXPECT_FALSE(exists(leftover));
    }
}

}  // namespace
}  // namespace zv::updater
