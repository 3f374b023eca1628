#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "world.h"

namespace zv::cgworld {
namespace {

// Read before any test resets the world: what a program that never resets it runs with.
const bool RECORDING_AT_START = recording();

class World : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
};

TEST_F(World, DefaultWorldHasOneRetinaDisplayAndTrust) {
    EXPECT_TRUE(AXIsProcessTrusted());
    CGDirectDisplayID ids[4] = {};
    uint32_t count = 0;
    EXPECT_EQ(CGGetActiveDisplayList(4, ids, &count), kCGErrorSuccess);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 1u);
    const CGRect b = CGDisplayBounds(1);
    EXPECT_EQ(b.size.width, 1440);
    EXPECT_EQ(b.size.height, 900);
    EXPECT_EQ(CGDisplayPixelsWide(1), 2880u);
    EXPECT_EQ(CGDisplayPixelsHigh(1), 1800u);
    EXPECT_EQ(pointer().x, 720);
    EXPECT_EQ(pointer().y, 450);
}

TEST_F(World, KeyboardEventKeepsTwentyCodeUnits) {
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, 0, true);
    UniChar units[25];
    for (int i = 0; i < 25; ++i) units[i] = static_cast<UniChar>('a' + i);
    CGEventKeyboardSetUnicodeString(e, 25, units);
    UniChar back[25] = {};
    UniCharCount n = 0;
    CGEventKeyboardGetUnicodeString(e, 25, &n, back);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(back[19], 'a' + 19);
    CFRelease(e);
    EXPECT_EQ(live_events(), 0);
}

CGEventRef swallow_keys(CGEventTapProxy, CGEventType type, CGEventRef event, void* info) {
    static_cast<std::atomic<std::thread::id>*>(info)->store(std::this_thread::get_id());
    return type == kCGEventKeyDown ? nullptr : event;
}

TEST_F(World, TapCallbackRunsOnItsRunLoopThreadAndDecides) {
    std::atomic<std::thread::id> seen{};
    std::thread loop_thread([&] {
        CFMachPortRef tap =
            CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                             0xFFFFFFFF, swallow_keys, &seen);
        CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, tap, 0);
        CFStringRef mode =
            CFStringCreateWithCString(nullptr, "kCFRunLoopDefaultMode", kCFStringEncodingUTF8);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
        CFRelease(mode);
        CFRunLoopRun();  // returns once reset() invalidates the tap
        CFRelease(source);
        CFRelease(tap);
    });
    ASSERT_TRUE(wait_for_serviced_tap(std::chrono::seconds(10)));

    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 12, true);
    EXPECT_FALSE(feed_hardware(key));
    CGEventRef move = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {10, 20}, 0);
    CGEventPost(kCGHIDEventTap, move);
    EXPECT_EQ(seen.load(), loop_thread.get_id());
    EXPECT_EQ(describe(swallowed()), std::vector<std::string>{"keydown 12 flags=0x0"});
    EXPECT_EQ(describe(delivered()), std::vector<std::string>{"move (10,20) flags=0x0"});
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_EQ(pointer().x, 10);
    CFRelease(key);
    CFRelease(move);

    reset();
    loop_thread.join();
    EXPECT_EQ(live_taps(), 0u);
}

TEST_F(World, EnabledTapWithoutRunLoopIsDisabledByTimeout) {
    set_tap_timeout(std::chrono::milliseconds(0));
    CFMachPortRef tap =
        CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                         0xFFFFFFFF, swallow_keys, nullptr);
    ASSERT_NE(tap, nullptr);
    EXPECT_TRUE(CGEventTapIsEnabled(tap));
    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 12, true);
    EXPECT_TRUE(feed_hardware(key));
    EXPECT_FALSE(CGEventTapIsEnabled(tap));
    CFRelease(key);
    CFRelease(tap);
    EXPECT_EQ(live_taps(), 0u);
}

TEST_F(World, FaultSwitchesAndWarps) {
    fail_event_creation(Creation::Empty, true);
    EXPECT_EQ(CGEventCreate(nullptr), nullptr);
    CGEventRef mouse = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {0, 0}, 0);
    ASSERT_NE(mouse, nullptr);
    CFRelease(mouse);
    set_trusted(false);
    EXPECT_EQ(CGEventTapCreate(kCGHIDEventTap, 0, 0, ~0ull, swallow_keys, nullptr), nullptr);
    set_warp_results({1001});
    EXPECT_EQ(CGWarpMouseCursorPosition({1, 1}), 1001);
    EXPECT_EQ(CGWarpMouseCursorPosition({2, 3}), 0);
    EXPECT_EQ(pointer().x, 2);
    EXPECT_EQ(warps().size(), 2u);
}

TEST_F(World, RecordingIsOffUntilResetAndKeepsNothingWhenOff) {
    EXPECT_FALSE(RECORDING_AT_START);
    EXPECT_TRUE(recording());
    set_recording(false);
    CGEventRef move = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {30, 40}, 0);
    CGEventPost(kCGHIDEventTap, move);
    EXPECT_TRUE(feed_hardware(move));
    EXPECT_EQ(CGWarpMouseCursorPosition({5, 6}), 0);
    CFRelease(move);
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(delivered().empty());
    EXPECT_TRUE(warps().empty());
    EXPECT_EQ(pointer().x, 5);  // the world itself still changes
    EXPECT_EQ(live_events(), 0);
}

TEST_F(World, ManyIntegerFieldsSurvivePostingThroughATap) {
    set_tap_timeout(std::chrono::milliseconds(0));  // the tap is passed (and disabled) at once
    CFMachPortRef tap =
        CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                         0xFFFFFFFF, swallow_keys, nullptr);
    ASSERT_NE(tap, nullptr);
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, 7, true);
    for (CGEventField f = 100; f < 120; ++f) CGEventSetIntegerValueField(e, f, f * 10);
    CGEventSetIntegerValueField(e, 105, -1);
    CGEventSetIntegerValueField(e, FIELD_COUNT, 99);  // out of range: not kept
    EXPECT_EQ(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode), 7);
    EXPECT_EQ(CGEventGetIntegerValueField(e, 119), 1190);
    EXPECT_EQ(CGEventGetIntegerValueField(e, FIELD_COUNT), 0);
    CGEventPost(kCGHIDEventTap, e);
    CFRelease(e);
    CFRelease(tap);
    ASSERT_EQ(posted().size(), 1u);
    ASSERT_EQ(delivered().size(), 1u);
    for (const EventRecord& r : {posted()[0], delivered()[0]}) {
        EXPECT_EQ(r.keycode(), 7);
        EXPECT_EQ(r.field(104), 1040);
        EXPECT_EQ(r.field(105), -1);
        EXPECT_EQ(r.field(119), 1190);
        EXPECT_EQ(r.field(120), 0);
    }
}

}  // namespace
}  // namespace zv::cgworld
