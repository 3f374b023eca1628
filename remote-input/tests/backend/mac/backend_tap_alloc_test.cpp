// The tap callback runs for every input event of the machine and must never allocate. This
// binary's global operator new counts calls made while the counter is armed on this thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "backend/mac/mac_events.h"
#include "backend/mac/mac_lock.h"
#include "service/hotkey.h"

namespace {

thread_local bool COUNTING = false;
thread_local std::size_t ALLOCATIONS = 0;

void* allocate(std::size_t size) {
    if (COUNTING) ++ALLOCATIONS;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (COUNTING) ++ALLOCATIONS;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (COUNTING) ++ALLOCATIONS;
    return std::malloc(size == 0 ? 1 : size);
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
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace zv {
using mac::tap_callback;
namespace {

TEST(TapCallback, AllocatesNothingOnAnyPath) {
    const auto make = [](CGKeyCode code, CGEventFlags flags, std::int64_t user_data) {
        CGEventRef e = CGEventCreateKeyboardEvent(nullptr, code, true);
        CGEventSetFlags(e, flags);
        CGEventSetIntegerValueField(e, kCGEventSourceUserData, user_data);
        return e;
    };
    CGEventRef own = make(0, 0, mac::OWN_EVENT_MARKER);
    CGEventRef plain = make(0, 0, 0);
    CGEventRef hotkey = make(12, 0x60003, 0);
    mac::LockState state(std::make_shared<HotkeyFlag>());
    void* const info = &state;
    // A tap the system has turned off, for the time-out notice to turn back on.
    CFMachPortRef tap = CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap,
                                         kCGEventTapOptionDefault, 0xFFFFFFFF, tap_callback, info);
    ASSERT_NE(tap, nullptr);
    CGEventTapEnable(tap, false);

    {
        // Counting is armed for this scope only; nothing in it may allocate but the callback.
        COUNTING = true;
        ALLOCATIONS = 0;
        state.locked.store(false);
        CGEventRef r1 = tap_callback(nullptr, kCGEventKeyDown, plain, info);
        state.locked.store(true);
        CGEventRef r2 = tap_callback(nullptr, kCGEventKeyDown, own, info);
        CGEventRef r3 = tap_callback(nullptr, kCGEventKeyDown, plain, info);
        CGEventRef r4 = tap_callback(nullptr, kCGEventKeyDown, hotkey, info);
        CGEventRef r5 = tap_callback(nullptr, kCGEventTapDisabledByTimeout, plain, info);
        CGEventRef r6 = tap_callback(nullptr, kCGEventNull, nullptr, info);
        state.tap_port.store(tap);
        CGEventRef r7 = tap_callback(nullptr, kCGEventTapDisabledByTimeout, plain, info);
        COUNTING = false;
        EXPECT_EQ(ALLOCATIONS, 0u);
        EXPECT_EQ(r1, plain);
        EXPECT_EQ(r2, own);
        EXPECT_EQ(r3, nullptr);
        EXPECT_EQ(r4, nullptr);
        EXPECT_EQ(r5, plain);  // a time-out notice passes while locked (the tap goes back on)
        EXPECT_EQ(r6, nullptr);
        EXPECT_EQ(r7, plain);
    }
    EXPECT_TRUE(state.hotkey->raised());
    EXPECT_TRUE(CGEventTapIsEnabled(tap));
    EXPECT_EQ(state.tap_reenabled.load(), 1u);

    // The counter itself works.
    COUNTING = true;
    int* volatile probe = new int(1);
    delete probe;
    COUNTING = false;
    EXPECT_EQ(ALLOCATIONS, 1u);

    CFRelease(tap);
    for (CGEventRef e : {own, plain, hotkey}) CFRelease(e);
}

}  // namespace
}  // namespace zv
