#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "zv/open_log.h"
#include "zv/whole_write.h"

namespace {

std::string scratch_dir() {
    char tmpl[] = "/tmp/zv-common-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    return dir ? dir : "";
}

TEST(WriteAll, NonBlockingPipeThatFillsIsWaitedOnNotAbandoned) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string data(1 << 20, 'x');  // far more than a pipe holds
    std::size_t received = 0;
    std::thread reader([&] {
        char buffer[4096];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the pipe fill first
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            received += static_cast<std::size_t>(n);
    });
    EXPECT_EQ(zv::write_all(fds[1], data.data(), data.size()), 0);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, data.size());
}

TEST(WriteAll, ReportsARealFailure) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(zv::write_all(fds[1], "abc", 3), EPIPE);
    ::close(fds[1]);
}

TEST(OpenLog, FifoWithoutReaderFailsAtOnceAndRegularFilesAppend) {
    const std::string dir = scratch_dir();
    ASSERT_FALSE(dir.empty());
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(zv::open_log_for_append(fifo.c_str(), 0666), -1);
    EXPECT_EQ(errno, ENXIO);

    // With a reader the FIFO opens, in blocking mode.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = zv::open_log_for_append(fifo.c_str(), 0666);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(::fcntl(writer, F_GETFL) & O_NONBLOCK, 0);
    ::close(writer);
    ::close(reader);

    const std::string file = dir + "/log";
    for (const char* text : {"one\n", "two\n"}) {
        const int fd = zv::open_log_for_append(file.c_str(), 0666);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(zv::write_all(fd, text, 4), 0);
        ::close(fd);
    }
    char buffer[16] = {};
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 8);
    ::close(fd);
    EXPECT_STREQ(buffer, "one\ntwo\n");
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
