// Capture starts given up on against an X server that stalls, local or reached over TCP as a
// display on another machine is, through the shared library as a host loads it: each sequence runs
// in a child process of its own (a crash there fails only its case), and after every stop and
// unload the child has the threads and descriptors it had before the first load, with no later
// start or stop kept waiting.
#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_x_server.h"
#include "test_support/wait.h"
#include "xvfb.h"

namespace {

using zv::x11test::FakeXServer;
using Clock = std::chrono::steady_clock;

using FrameFn = void (*)(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                         double);
using StartFn = std::int32_t (*)(std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t, FrameFn, void*);
using StopFn = void (*)();

void on_frame(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, double) {}

int entries(const char* dir) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) return -1;
    int n = 0;
    for (dirent* e; (e = ::readdir(d)) != nullptr;) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}
int threads() {
    return entries("/proc/self/task");
}
int fds() {
    return entries("/proc/self/fd") - 1;  // the listing's own
}
// What the descriptors are, for a failure's message.
std::string fd_names() {
    std::string names;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return names;
    for (dirent* e; (e = ::readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        (void)!::readlink(link.c_str(), target, sizeof target - 1);
        names += std::string(" ") + e->d_name + "=" + target;
    }
    ::closedir(d);
    return names;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

enum class Step { StartTimesOut, StartOk, Stop, ServerGone, Unload };

struct Sequence {
    const char* name;
    FakeXServer::Answer stall;
    std::vector<Step> steps;
    FakeXServer::Transport transport = FakeXServer::Transport::Local;
};

// A start given up on takes the start limit (5 s); any other call here ends in well under a
// second on sound code. A task left waiting on the server costs a later call the whole stop
// limit (3 s), which these bounds tell apart.
constexpr double TIMED_OUT_START_AT_MOST = 6.5;
constexpr double OTHER_CALL_AT_MOST = 2.0;

// The fake server in a process of its own, so that its threads and descriptors are not
// counted as the library's. It ends when `hold` closes, and its connections with it.
struct StallingServer {
    pid_t pid = -1;
    int hold = -1;
    std::string display;

    bool start(FakeXServer::Answer answer, FakeXServer::Transport transport) {
        int said[2];
        int held[2];
        if (::pipe2(said, O_CLOEXEC) != 0 || ::pipe2(held, O_CLOEXEC) != 0) return false;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::close(said[0]);
            ::close(held[1]);
            FakeXServer::Script script;
            script.answer = answer;
            std::unique_ptr<FakeXServer> server = FakeXServer::start(script, nullptr, transport);
            const std::string line = server ? server->display() + "\n" : "\n";
            (void)!::write(said[1], line.data(), line.size());
            char byte;
            while (::read(held[0], &byte, 1) > 0) {
            }
            server.reset();
            ::_exit(0);
        }
        ::close(said[1]);
        ::close(held[0]);
        hold = held[1];
        char c;
        while (::read(said[0], &c, 1) == 1 && c != '\n') display += c;
        ::close(said[0]);
        return !display.empty();
    }
    void end() {
        if (pid <= 0) return;
        ::close(hold);
        (void)::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~StallingServer() { end(); }
};

// The sequence in this process; "" when it held, else what went wrong.
std::string run(const Sequence& sequence) {
    // Counted first: a sanitizer's runtime may start a thread of its own with the first one.
    std::thread([] {}).join();
    StallingServer stalling;
    if (!stalling.start(sequence.stall, sequence.transport)) return "no fake X server";
    std::unique_ptr<zv::x11test::Xvfb> real;
    for (Step step : sequence.steps) {
        if (step == Step::StartOk) real = zv::x11test::Xvfb::start({640, 480, 24});
    }
    const int base_threads = threads();
    int base_fds = fds();
    // The status lines' writer may still be ending after a stop returns (a stop waits for it
    // only briefly, so a host that does not read its output is not held up): it is given a
    // second, which a thread that waits on a server never meets.
    auto at_baseline = [&](const char* after) -> std::string {
        int t = 0;
        int f = 0;
        if (zv::test::eventually(
                [&] {
                    t = threads();
                    f = fds();
                    return t == base_threads && f == base_fds;
                },
                std::chrono::seconds(1))) {
            return "";
        }
        return std::string("after ") + after + ": threads " + std::to_string(base_threads) + "->" +
               std::to_string(t) + ", fds " + std::to_string(base_fds) + "->" + std::to_string(f) +
               " (" + fd_names() + " )";
    };

    void* library = ::dlopen(ZV_CAPTURE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string("dlopen: ") + ::dlerror();
    auto start = reinterpret_cast<StartFn>(::dlsym(library, "zv_start_capture"));
    auto stop = reinterpret_cast<StopFn>(::dlsym(library, "zv_stop_capture"));
    ::setenv("ZV_PLATFORM", "x11", 1);
    for (Step step : sequence.steps) {
        const Clock::time_point began = Clock::now();
        switch (step) {
            case Step::StartTimesOut: {
                ::setenv("DISPLAY", stalling.display.c_str(), 1);
                // Given up on either by the connection's own deadline (-1) or by the start's
                // (-3), whichever ends first.
                const std::int32_t rc = start(0, 0, 320, 240, 30, on_frame, nullptr);
                if (rc != -3 && rc != -1) {
                    return "a start on the stalling server gave " + std::to_string(rc);
                }
                if (seconds_since(began) > TIMED_OUT_START_AT_MOST) {
                    return "a timed-out start took " + std::to_string(seconds_since(began)) + " s";
                }
                break;
            }
            case Step::StartOk: {
                if (!real) return "no Xvfb";
                ::setenv("DISPLAY", real->display().c_str(), 1);
                const std::int32_t rc = start(0, 0, 320, 240, 30, on_frame, nullptr);
                if (rc != 0) return "a start on Xvfb gave " + std::to_string(rc);
                if (seconds_since(began) > OTHER_CALL_AT_MOST) {
                    return "a start after one given up on took " +
                           std::to_string(seconds_since(began)) + " s";
                }
                break;
            }
            case Step::Stop: {
                stop();
                if (seconds_since(began) > OTHER_CALL_AT_MOST) {
                    return "a stop took " + std::to_string(seconds_since(began)) + " s";
                }
                if (auto bad = at_baseline("a stop"); !bad.empty()) return bad;
                break;
            }
            case Step::ServerGone:
                stalling.end();
                base_fds -= 1;  // the hold on it
                break;
            case Step::Unload: {
                if (::dlclose(library) != 0) return std::string("dlclose: ") + ::dlerror();
                library = nullptr;
                if (seconds_since(began) > OTHER_CALL_AT_MOST + 3.0) {
                    return "the unload took " + std::to_string(seconds_since(began)) + " s";
                }
                if (auto bad = at_baseline("the unload"); !bad.empty()) return bad;
                break;
            }
        }
    }
    // A thread left behind wakes once its server closes, in code that is gone by now: watched
    // for this long.
    if (stalling.pid > 0) {
        stalling.end();
        base_fds -= 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return at_baseline("the server closed");
}

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

class StalledServer : public ::testing::TestWithParam<Sequence> {};

TEST_P(StalledServer, LeavesNoThreadNorDescriptorAndDelaysNoLaterCall) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const std::string failure = run(GetParam());
        (void)!::write(report[1], failure.data(), failure.size());
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(report[1]);
    std::string failure;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << failure;
}

using A = FakeXServer::Answer;
using S = Step;
constexpr FakeXServer::Transport TCP = FakeXServer::Transport::Tcp;
INSTANTIATE_TEST_SUITE_P(
    Sequences, StalledServer,
    ::testing::Values(Sequence{"TimedOutThenStopThenStartThenStopThenUnload_GreetingStalls",
                               A::StallAfterGreeting,
                               {S::StartTimesOut, S::Stop, S::StartOk, S::Stop, S::Unload}},
                      Sequence{"TimedOutThenStopThenStartThenStopThenUnload_RepliesStall",
                               A::Accept,
                               {S::StartTimesOut, S::Stop, S::StartOk, S::Stop, S::Unload}},
                      Sequence{"TwiceTimedOutThenUnload_GreetingStalls",
                               A::StallAfterGreeting,
                               {S::StartTimesOut, S::StartTimesOut, S::Unload}},
                      Sequence{"TwiceTimedOutThenUnload_RepliesStall",
                               A::Accept,
                               {S::StartTimesOut, S::StartTimesOut, S::Unload}},
                      Sequence{"TimedOutThenServerGoneThenUnload_GreetingStalls",
                               A::StallAfterGreeting,
                               {S::StartTimesOut, S::ServerGone, S::Unload}},
                      Sequence{"TimedOutThenServerGoneThenUnload_RepliesStall",
                               A::Accept,
                               {S::StartTimesOut, S::ServerGone, S::Unload}},
                      // A display on another machine, reached over TCP.
                      Sequence{"TimedOutThenStopThenStartThenStopThenUnload_NetworkGreetingStalls",
                               A::StallAfterGreeting,
                               {S::StartTimesOut, S::Stop, S::StartOk, S::Stop, S::Unload},
                               TCP},
                      Sequence{"TimedOutThenStopThenStartThenStopThenUnload_NetworkRepliesStall",
                               A::Accept,
                               {S::StartTimesOut, S::Stop, S::StartOk, S::Stop, S::Unload},
                               TCP},
                      Sequence{"TwiceTimedOutThenUnload_NetworkGreetingStalls",
                               A::StallAfterGreeting,
                               {S::StartTimesOut, S::StartTimesOut, S::Unload},
                               TCP},
                      Sequence{"TimedOutThenServerGoneThenUnload_NetworkGreetingStalls",
                               A::StallAfterGreeting,
                               {S::StartTimesOut, S::ServerGone, S::Unload},
                               TCP}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
