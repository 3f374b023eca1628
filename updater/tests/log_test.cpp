#include <gtest/gtest.h>

#include <unistd.h>

#include "log.h"
#include "scratch.h"

namespace zv::updater {
namespace {

using testing::read_file;
using testing::Scratch;

TEST(LogDeathTest, LinesBeforeInitGoToStandardError) {
    EXPECT_EXIT(
        {
            log_info("early");
            log_error("trouble");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[INFO\\] early\n\\[ERROR\\] trouble\n$");
}

TEST(Log, EachLineIsAppendedToAFileOpenedAnew) {
    Scratch s;
    const std::string dir = s.path("new/parent/logs");
    ASSERT_FALSE(init_log(dir).has_value());
    EXPECT_EQ(log_path(), dir + "/hot-update.log");
    testing::write_file(dir + "/hot-update.log", "[INFO] earlier run\n");
    log_info("one");
    EXPECT_EQ(read_file(dir + "/hot-update.log"), "[INFO] earlier run\n[INFO] one\n");

    // Each line opens the file by name: a removed file is created again, nothing held open.
    ASSERT_EQ(::unlink((dir + "/hot-update.log").c_str()), 0);
    log_error("two");
    EXPECT_EQ(read_file(dir + "/hot-update.log"), "[ERROR] two\n");

    // A directory that cannot be created leaves the log where it was.
    testing::write_file(s.path("file"), "x");
    const auto err = init_log(s.path("file/logs"));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "Not a directory (os error 20)");
    EXPECT_EQ(log_path(), dir + "/hot-update.log");

    // A message is one line whatever it holds.
    log_info("a\nb\tc\x01 \xc3\xb6");
    EXPECT_EQ(read_file(dir + "/hot-update.log"),
              "[ERROR] two\n[INFO] a\\nb\\tc\\u0001 \xc3\xb6\n");

    // A log file that cannot be opened loses the line and nothing else.
    ASSERT_FALSE(init_log(s.path("blocked")).has_value());
    ASSERT_EQ(::mkdir(s.path("blocked/hot-update.log").c_str(), 0755), 0);
    log_info("lost");
    EXPECT_TRUE(testing::is_dir(s.path("blocked/hot-update.log")));
}

}  // namespace
}  // namespace zv::updater
