// Frame delivery allocates nothing once its buffer is large enough. Every form of operator new
// in this program is counted while `counting` is set.
#include <atomic>
#include <cstdlib>
#include <new>

#include "capture_fixture.h"

// The replacements pair with each other; GCC cannot see that through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<bool> COUNTING{false};
std::atomic<long> ALLOCATIONS{0};

void* counted(std::size_t size, std::size_t alignment) {
    if (COUNTING) ALLOCATIONS++;
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = counted(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return operator new(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace zv {
namespace {

void touch_frame(void* ctx, const std::uint8_t* data, std::int32_t length, std::int32_t,
                 std::int32_t, double) {
    *static_cast<unsigned*>(ctx) += data[0] + data[length - 1];
}

TEST(FrameAllocation, NoAllocationPerFrameAfterTheFirst) {
    sck_world::reset();
    sck_world::set_rendering(false);
    LogLines log;
    unsigned sum = 0;
    auto session = make_session(touch_frame, &sum);
    ASSERT_EQ(session->start(1, 0, 0, 0, 30), nullptr);
    auto stream = sck_world::last_stream();
    auto large = nv12_sample(1921, 1081, 1984);
    auto small = nv12_sample(640, 360, 704);
    auto larger = nv12_sample(2560, 1440);

    // Called directly, as the stream's queue would, so only delivery itself is counted.
    sck_world::deliver_now(stream, large.get(), SCStreamOutputTypeScreen);
    ALLOCATIONS = 0;
    COUNTING = true;
    for (int i = 0; i < 20; ++i) {
        sck_world::deliver_now(stream, large.get(), SCStreamOutputTypeScreen);
        sck_world::deliver_now(stream, small.get(), SCStreamOutputTypeScreen);
    }
    COUNTING = false;
    EXPECT_EQ(ALLOCATIONS.load(), 0);

    // Growing takes exactly one new block, and then none again.
    COUNTING = true;
    sck_world::deliver_now(stream, larger.get(), SCStreamOutputTypeScreen);
    EXPECT_EQ(ALLOCATIONS.load(), 1);
    for (int i = 0; i < 5; ++i) {
        sck_world::deliver_now(stream, larger.get(), SCStreamOutputTypeScreen);
        sck_world::deliver_now(stream, large.get(), SCStreamOutputTypeScreen);
    }
    COUNTING = false;
    EXPECT_EQ(ALLOCATIONS.load(), 1);
    EXPECT_NE(sum, 0u);
    session->stop();
}

}  // namespace
}  // namespace zv
