#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fs.h"
#include "scratch.h"

namespace zv::updater {
namespace {

using testing::exists;
using testing::Scratch;
using testing::write_file;

TEST(RemoveTree, DeletesNestedTreesWithoutFollowingLinks) {
    Scratch s;
    const std::string keep = s.path("keep");
    ASSERT_FALSE(create_directories(keep + "/inner").has_value());
    write_file(keep + "/inner/file", "kept");

    const std::string tree = s.path("tree");
    std::string deep = tree;
    for (int i = 0; i < 40; ++i) deep += "/d";
    ASSERT_FALSE(create_directories(deep).has_value());
    write_file(deep + "/leaf", "x");
    write_file(tree + "/top", "x");
    ASSERT_EQ(::symlink(keep.c_str(), (tree + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (tree + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0600), 0);

    EXPECT_FALSE(remove_tree(tree).has_value());
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(testing::read_file(keep + "/inner/file"), "kept");
}

// macOS gives a process 256 descriptors by default; no depth may need more.
TEST(RemoveTree, ThreeHundredLevelsUnderA256DescriptorLimit) {
    Scratch s;
    const std::string keep = s.path("keep");
    ASSERT_FALSE(create_directories(keep).has_value());
    write_file(keep + "/file", "kept");
    const std::string tree = s.path("tree");
    testing::make_deep_tree(tree, 300, "x");
    std::string deep = tree;
    for (int level = 0; level < 300; ++level) {
        deep += "/d";
        if (level % 50 == 0) {
            ASSERT_EQ(::symlink(keep.c_str(), (deep + "/link").c_str()), 0);
        }
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(101);
        const auto err = remove_tree(tree);
        ::_exit(!err ? 0 : err->raw_os_error().value_or(100));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "errno " << WEXITSTATUS(status);
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(testing::read_file(keep + "/file"), "kept");
}

TEST(RemoveTree, LinkGoesItselfAndPlainFileIsRefused) {
    Scratch s;
    ASSERT_FALSE(create_directories(s.path("target/sub")).has_value());
    ASSERT_EQ(::symlink(s.path("target").c_str(), s.path("link").c_str()), 0);
    EXPECT_FALSE(remove_tree(s.path("link")).has_value());
    EXPECT_FALSE(exists(s.path("link")));
    EXPECT_TRUE(testing::is_dir(s.path("target/sub")));

    write_file(s.path("file"), "x");
    const auto err = remove_tree(s.path("file"));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "Not a directory (os error 20)");
    EXPECT_TRUE(exists(s.path("file")));

    EXPECT_EQ(remove_tree(s.path("missing"))->raw_os_error(), ENOENT);
}

TEST(CreateDirectories, CreatesParentsAndAcceptsExistingDirectories) {
    Scratch s;
    EXPECT_FALSE(create_directories(s.path("a/b/c")).has_value());
    EXPECT_TRUE(testing::is_dir(s.path("a/b/c")));
    EXPECT_FALSE(create_directories(s.path("a/b/c")).has_value());
    EXPECT_FALSE(create_directories(s.path("a/b/c/")).has_value());
    ASSERT_EQ(::symlink(s.path("a").c_str(), s.path("via-link").c_str()), 0);
    EXPECT_FALSE(create_directories(s.path("via-link/b")).has_value());

    const mode_t previous = ::umask(022);
    EXPECT_FALSE(create_directories(s.path("masked")).has_value());
    ::umask(previous);
    struct stat st;
    ASSERT_EQ(::stat(s.path("masked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    write_file(s.path("file"), "x");
    EXPECT_EQ(create_directories(s.path("file"))->text(), "File exists (os error 17)");
    EXPECT_EQ(create_directories(s.path("file/sub"))->text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zv::updater
