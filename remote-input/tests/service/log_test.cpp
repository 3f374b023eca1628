#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/log.h"

namespace zv {
namespace {

using namespace std::chrono;

// A fresh directory that the test works in (relative log paths land here).
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zv-log-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
        EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string read(const std::string& file) {
        EXPECT_TRUE(log::flush());
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        const std::string listing = "ls -A '" + dir_ + "' > '" + dir_ + ".ls'";
        EXPECT_EQ(std::system(listing.c_str()), 0);
        std::ifstream in(dir_ + ".ls");
        for (std::string line; std::getline(in, line);) names.push_back(line);
        ::unlink((dir_ + ".ls").c_str());
        return names;
    }

    std::string dir_;
    std::string old_cwd_;
};

// Strips the timestamp, checking it is all digits.
std::string without_timestamp(const std::string& line) {
    const std::size_t space = line.find(' ');
    EXPECT_NE(space, std::string::npos) << line;
    EXPECT_GT(space, 0u) << line;
    for (std::size_t i = 0; i < space && i < line.size(); ++i) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    }
    return space == std::string::npos ? line : line.substr(space);
}

// The file's lines, each without its timestamp and line feed.
std::vector<std::string> lines_of(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(without_timestamp(line));
    EXPECT_TRUE(content.empty() || content.back() == '\n');
    return lines;
}

// Sends standard error to /dev/null while alive, to keep bulk output out of the test log.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr() {
        EXPECT_TRUE(log::flush());
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

TEST(LogFormat, TimestampAndShape) {
    EXPECT_EQ(log::timestamp_ms(system_clock::time_point{}), 0u);
    EXPECT_EQ(log::timestamp_ms(system_clock::time_point{} + microseconds(1'999'900)), 1999u);
    EXPECT_EQ(log::timestamp_ms(system_clock::time_point{} - 1ms), 0u);
    EXPECT_EQ(log::timestamp_ms(system_clock::time_point{} + 1734512345678ms), 1734512345678u);
    EXPECT_EQ(log::format_line(42, "INFO", "server started"), "42 [INFO] server started\n");
    EXPECT_EQ(log::format_line(0, "ERROR", "two\nlines"), "0 [ERROR] two\nlines\n");
}

TEST(LogStderr, EveryLineGoesToStandardError) {
    ::testing::internal::CaptureStderr();
    log::info("to stderr");
    log::warn("the lock cannot hold");
    log::error("multi\nline");
    EXPECT_TRUE(log::flush());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::MatchesRegex("[0-9]+ \\[INFO\\] to stderr\n"
                                        "[0-9]+ \\[WARN\\] the lock cannot hold\n"
                                        "[0-9]+ \\[ERROR\\] multi\nline\n"));
}

TEST_F(LogFileTest, CreatesThenAppendsNeverTruncates) {
    const std::string file = path("helper.log");
    log::init_with_value(file);
    ASSERT_TRUE(exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    log::info("first");
    log::init_with_value(file);  // reopening appends after what is there
    log::error("second");
    EXPECT_EQ(lines_of(read(file)), (std::vector<std::string>{" [INFO] first", " [ERROR] second"}));

    std::ofstream(path("existing.log")) << "kept\n";
    log::init_with_value(path("existing.log"));
    log::info("added");
    const std::string existing = read(path("existing.log"));
    EXPECT_EQ(existing.substr(0, 5), "kept\n");
    EXPECT_EQ(lines_of(existing.substr(5)), std::vector<std::string>{" [INFO] added"});
    // The file opened before no longer receives lines.
    EXPECT_EQ(lines_of(read(file)).size(), 2u);
}

TEST_F(LogFileTest, BlankUnsetAndUnopenableValuesAreIgnored) {
    const std::string file = path("kept.log");
    log::init_with_value(file);
    for (const char* value : {"", "   ", "\t\n", "\xc2\xa0", "\xe3\x80\x80",  // NBSP, ideographic
                              "\xff\xfe",                                     // not UTF-8
                              "/nonexistent-dir-zv/x.log"}) {
        log::init_with_value(value);
    }
    log::init_with_value(dir_);  // a directory
    ::unsetenv("ZV_REMOTE_INPUT_LOG");
    log::init();
    ::setenv("ZV_REMOTE_INPUT_LOG", "   ", 1);
    log::init();
    ::unsetenv("ZV_REMOTE_INPUT_LOG");

    // Nothing new was created, and the file opened before still receives lines.
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.log"});
    log::info("still here");
    EXPECT_EQ(lines_of(read(file)), std::vector<std::string>{" [INFO] still here"});
}

TEST_F(LogFileTest, PathIsTakenExactlyFromTheVariable) {
    ::setenv("ZV_REMOTE_INPUT_LOG", " lead.log", 1);
    log::init();
    ::unsetenv("ZV_REMOTE_INPUT_LOG");
    log::info("x");
    EXPECT_EQ(entries(), std::vector<std::string>{" lead.log"});
    EXPECT_EQ(lines_of(read(path(" lead.log"))), std::vector<std::string>{" [INFO] x"});
}

// Lines from two threads never mix: every line in the file is whole.
TEST_F(LogFileTest, ConcurrentWritersKeepLinesWhole) {
    const std::string file = path("threads.log");
    log::init_with_value(file);
    constexpr int LINES = 300;
    const std::string long_a(3000, 'a');
    const std::string long_b(3000, 'b');
    const QuietStderr quiet;
    std::thread other([&] {
        for (int i = 0; i < LINES; ++i) log::error(long_b);
    });
    for (int i = 0; i < LINES; ++i) log::info(long_a);
    other.join();

    int a = 0;
    int b = 0;
    for (const std::string& line : lines_of(read(file))) {
        if (line == " [INFO] " + long_a) {
            ++a;
        } else if (line == " [ERROR] " + long_b) {
            ++b;
        } else {
            ADD_FAILURE() << "mixed line of " << line.size() << " bytes";
        }
    }
    EXPECT_EQ(a, LINES);
    EXPECT_EQ(b, LINES);
}

}  // namespace
}  // namespace zv
