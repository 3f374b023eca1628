// The task pool's workers wait for more work only while a stream runs: once the last one has
// stopped and its work is done, no worker is left, without a job or an unload to end it.
#include <filesystem>
#include <thread>

#include "stream_fixture.h"
#include "test_support/wait.h"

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
    // Idle workers kept far longer than the wait below: a pool that kept them past the stop
    // would still hold them when it ends. Ending them takes a few milliseconds.
    sck_world::set_pool_keep_idle(minutes(1));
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

    EXPECT_TRUE(test::eventually([&] { return thread_count() <= before; }, seconds(5)))
        << thread_count() - before << " workers left";
}

}  // namespace
}  // namespace zv::sck
