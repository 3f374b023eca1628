// The task pool's workers wait for more work only while a stream runs: once the last one has
// stopped and its work is done, no worker is left, without a job or an unload to end it.
#include <filesystem>
#include <thread>

#include "stream_fixture.h"

namespace zv::sck {
namespace {

using namespace std::chrono;

// Threads of this process, from the kernel's own list (an ended thread leaves it at once).
std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST_F(StreamTest, NoPoolWorkerIsLeftOnceTheLastStreamHasStopped) {
    // A sanitizer's runtime may start a thread of its own with the first one: counted here.
    std::thread([] {}).join();
    const std::size_t before = thread_count();
    run(60);
    ASSERT_TRUE(output->wait([](const auto& seen) { return seen.size() >= 3; }));
    // Tasks that wait for each other while it runs: the pool grows to one worker each.
    struct Gate {
        DispatchSemaphore in{0}, go{0};
    };
    auto gate = std::make_shared<Gate>();
    constexpr int kTasks = 4;
    for (int i = 0; i < kTasks; ++i) {
        Task::launch([gate] {
            gate->in.signal();
            gate->go.wait();
        });
    }
    for (int i = 0; i < kTasks; ++i) gate->in.wait();
    EXPECT_GE(thread_count(), before + kTasks);
    for (int i = 0; i < kTasks; ++i) gate->go.signal();
    stop();

    const auto deadline = steady_clock::now() + seconds(5);
    while (thread_count() > before && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_LE(thread_count(), before);
}

}  // namespace
}  // namespace zv::sck
