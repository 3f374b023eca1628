// A host that never reads its standard output, played by a small C host in a child process:
// zv_start_capture and zv_stop_capture keep returning at once, lines that do not fit are
// dropped and counted, and once the output drains the count comes out in the library's own
// line form, before the lines that follow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// Reads `fd` into `out` until `done(out)` or end of file; false when `deadline` came first.
template <class Done>
bool read_until(int fd, std::string& out, Clock::time_point deadline, Done done) {
    char buf[65536];
    while (!done(out)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(StalledStandardOutput, CallsNeverBlockAndDroppedLinesAreCountedOnceItDrains) {
    int out[2], err[2], in[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    // Fill the output through a description of its own: the host's stays in blocking mode.
    const std::string self = "/proc/self/fd/" + std::to_string(out[1]);
    const int filler = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    std::size_t prefilled = 0;
    for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;) prefilled += n;
    close(filler);
    ASSERT_GT(prefilled, 0u);
    ASSERT_EQ(fcntl(out[1], F_GETFL) & O_NONBLOCK, 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execl(ZV_STALLED_STDOUT_HOST, ZV_STALLED_STDOUT_HOST, "200", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    auto kill_child = [&] {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    };

    std::string err_text;
    const bool reported = read_until(err[0], err_text, Clock::now() + std::chrono::seconds(30),
                                     [](const std::string& s) { return s.find('\n') != s.npos; });
    if (!reported || err_text.rfind("done ", 0) != 0) {
        kill_child();
        FAIL() << "the host never finished its captures: " << err_text;
    }
    const int worst_ms = std::atoi(err_text.c_str() + err_text.find('=') + 1);
    EXPECT_LT(worst_ms, 1000) << err_text;

    // Drain: the backlog, then the notice of what was dropped (the host is idle meanwhile, so
    // after the notice the queue is empty). Then the host's last capture, and its exit.
    std::string text;
    const bool noticed =
        read_until(out[0], text, Clock::now() + std::chrono::seconds(30),
                   [](const std::string& s) { return s.find(" log lines dropped\n") != s.npos; });
    close(in[1]);
    const bool ended = noticed && read_until(out[0], text, Clock::now() + std::chrono::seconds(30),
                                             [](const std::string&) { return false; });
    if (!ended) kill_child();
    ASSERT_TRUE(ended) << "standard output never ended";
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(out[0]);
    close(err[0]);

    ASSERT_GT(text.size(), prefilled);
    EXPECT_EQ(text.substr(0, prefilled), std::string(prefilled, 'x'));
    const std::string lines = text.substr(prefilled);
    // Whole lines only, each the library's own.
    ASSERT_EQ(lines.back(), '\n');
    const std::regex notice(R"(\[zv-capture\] ([0-9]+) log lines dropped)");
    std::size_t start = 0, written = 0, last_notice_end = 0;
    long dropped = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        const std::string line = lines.substr(start, end - start);
        EXPECT_EQ(line.rfind("[zv-capture] ", 0), 0u) << line;
        std::smatch m;
        if (std::regex_match(line, m, notice)) {
            dropped += std::stol(m[1]);
            last_notice_end = end + 1;
        } else {
            ++written;
        }
        start = end + 1;
    }
    EXPECT_GT(dropped, 0);
    // Every line was either written or counted.
    EXPECT_EQ(static_cast<long>(written) + dropped, 2 * 201);
    // The last capture's lines come after every notice, in order.
    const std::string tail =
        "[zv-capture] warning: app pid 999999 not found; overlays may be captured\n"
        "[zv-capture] started display=1 size=288x180 excludedApps=[]\n";
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(lines.substr(lines.size() - tail.size()), tail);
    EXPECT_LE(last_notice_end, lines.size() - tail.size());
}

}  // namespace
}  // namespace zv
