#include "xvfb.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

namespace {

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Xvfb, TwoServersAtOnceEachWithItsOwnDisplayAndSize) {
    std::string error;
    auto small = zv::x11test::Xvfb::start({800, 600, 24}, &error);
    ASSERT_TRUE(small) << error;
    auto large = zv::x11test::Xvfb::start({3840, 2160, 24}, &error);
    ASSERT_TRUE(large) << error;
    EXPECT_NE(small->display(), large->display());
    EXPECT_EQ(run("xdpyinfo -display " + small->display() + " | grep -q 'dimensions: *800x600'"),
              0);
    EXPECT_EQ(run("xdpyinfo -display " + large->display() + " | grep -q 'dimensions: *3840x2160'"),
              0);

    const pid_t pid = large->pid();
    large->kill();
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_NE(run("xdpyinfo -display " + large->display() + " >/dev/null 2>&1"), 0);

    // The dead server's number is not handed to the next one while the test still holds it.
    auto next = zv::x11test::Xvfb::start({800, 600, 24}, &error);
    ASSERT_TRUE(next) << error;
    EXPECT_NE(next->display(), large->display());
    EXPECT_NE(run("xdpyinfo -display " + large->display() + " >/dev/null 2>&1"), 0);
}

}  // namespace
