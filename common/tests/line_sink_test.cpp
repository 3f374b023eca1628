#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zv/line_sink.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A destination that can be stalled and released, recording what it took.
struct Destination {
    std::mutex lock;
    std::condition_variable released;
    bool stalled = false;
    bool fail = false;
    int entered = 0;
    std::vector<std::string> lines;

    zv::LineSink::Writer writer() {
        return [this](std::string_view line) {
            std::unique_lock<std::mutex> guard(lock);
            ++entered;
            released.notify_all();
            released.wait(guard, [&] { return !stalled; });
            if (fail) return false;
            lines.emplace_back(line);
            return true;
        };
    }
    void stall(bool on) {
        {
            std::lock_guard<std::mutex> guard(lock);
            stalled = on;
        }
        released.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return entered >= n; });
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
};

std::string notice(std::uint64_t n) {
    return std::to_string(n) + " log lines dropped\n";
}

TEST(LineSink, WritesEveryLineInOrder) {
    Destination d;
    zv::LineSink sink(1 << 20, d.writer(), notice);
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        expected.push_back("line " + std::to_string(i) + "\n");
        sink.post(expected.back());
    }
    ASSERT_TRUE(sink.drain(Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(d.taken(), expected);
    EXPECT_EQ(sink.dropped_total(), 0u);
}

// Whether the kernel still lists thread `tid` of this process.
bool thread_alive(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

TEST(LineSink, StoppedWriterLeavesNoThreadAndLaterLinesFollowInOrder) {
    Destination d;
    std::vector<pid_t> writers;  // the thread each line was written on
    zv::LineSink::Writer record = d.writer();
    zv::LineSink sink(
        1 << 20,
        [&](std::string_view line) {
            writers.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
            return record(line);
        },
        notice);
    std::vector<std::string> expected;
    for (int burst = 0; burst < 3; ++burst) {
        for (int i = 0; i < 50; ++i) {
            expected.push_back(std::to_string(burst) + "." + std::to_string(i) + "\n");
            sink.post(expected.back());
        }
        // Stopped with lines still queued: they are written first, and the thread is gone.
        ASSERT_TRUE(sink.stop_writer(Clock::now() + std::chrono::seconds(10))) << burst;
        EXPECT_EQ(d.taken(), expected) << burst;
        ASSERT_FALSE(writers.empty());
        EXPECT_FALSE(thread_alive(writers.back())) << burst;
    }
}

TEST(LineSink, StoppingAStuckWriterGivesUpAtTheDeadlineAndLosesNothing) {
    Destination d;
    zv::LineSink sink(1 << 20, d.writer(), notice);
    d.stall(true);
    sink.post("a\n");
    d.wait_entered(1);
    sink.post("b\n");
    EXPECT_FALSE(sink.stop_writer(Clock::now() + milliseconds(20)));
    sink.post("c\n");  // posted while the old thread is on its way out
    d.stall(false);
    ASSERT_TRUE(sink.stop_writer(Clock::now() + std::chrono::seconds(10)));
    sink.post("d\n");
    ASSERT_TRUE(sink.stop_writer(Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(d.taken(), (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n"}));
}

TEST(LineSink, StalledDestinationNeverBlocksThePosterAndTheLossIsReportedInPlace) {
    Destination d;
    zv::LineSink sink(10, d.writer(), notice);  // room for two 5-byte lines
    d.stall(true);
    sink.post("a---\n");
    d.wait_entered(1);  // taken by the thread, now stuck in the write
    const auto start = Clock::now();
    for (const char* line : {"b---\n", "c---\n", "d---\n", "e---\n", "f---\n"}) sink.post(line);
    EXPECT_LT(Clock::now() - start, milliseconds(200));  // posting did not wait for the sink
    EXPECT_EQ(sink.dropped_total(), 3u);
    EXPECT_FALSE(sink.drain(Clock::now() + milliseconds(20)));
    d.stall(false);
    ASSERT_TRUE(sink.drain(Clock::now() + std::chrono::seconds(10)));
    sink.post("g---\n");
    ASSERT_TRUE(sink.drain(Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(d.taken(), (std::vector<std::string>{"a---\n", "b---\n", "c---\n",
                                                   "3 log lines dropped\n", "g---\n"}));
}

TEST(LineSink, FailedDestinationIsNotWrittenAgain) {
    Destination d;
    d.fail = true;
    zv::LineSink sink(1 << 20, d.writer(), notice);
    sink.post("one\n");
    ASSERT_TRUE(sink.drain(Clock::now() + std::chrono::seconds(10)));
    d.fail = false;
    sink.post("two\n");
    ASSERT_TRUE(sink.drain(Clock::now() + std::chrono::seconds(10)));
    EXPECT_TRUE(d.taken().empty());
}

TEST(LineSink, DestructionDoesNotWaitForAStuckWriter) {
    auto d = std::make_shared<Destination>();
    d->stall(true);
    const auto start = Clock::now();
    {
        zv::LineSink sink(1 << 20, d->writer(), notice);
        sink.post("stuck\n");
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    d->stall(false);  // the abandoned thread finishes its write and leaves
    for (int i = 0; i < 100 && d->taken().empty(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(d->taken(), std::vector<std::string>{"stuck\n"});
}

}  // namespace
