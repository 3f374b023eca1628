#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <thread>

#include <Carbon/Carbon.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/hidsystem/IOHIDLib.h>

#include "world.h"
#include "test_support/wait.h"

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
    // In points, as in any HiDPI mode; the mode has the backing pixels.
    EXPECT_EQ(CGDisplayPixelsWide(1), 1440u);
    EXPECT_EQ(CGDisplayPixelsHigh(1), 900u);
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
    CGEventRef move =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {10, 20}, kCGMouseButtonLeft);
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
    CGEventRef mouse =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {0, 0}, kCGMouseButtonLeft);
    ASSERT_NE(mouse, nullptr);
    CFRelease(mouse);
    set_post_event_access(false);
    EXPECT_EQ(CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                               ~0ull, swallow_keys, nullptr),
              nullptr);
    set_warp_results({kCGErrorIllegalArgument});
    EXPECT_EQ(CGWarpMouseCursorPosition({1, 1}), 1001);
    EXPECT_EQ(CGWarpMouseCursorPosition({2, 3}), 0);
    EXPECT_EQ(pointer().x, 2);
    EXPECT_EQ(warps().size(), 2u);
}

TEST_F(World, RecordingIsOffUntilResetAndKeepsNothingWhenOff) {
    EXPECT_FALSE(RECORDING_AT_START);
    EXPECT_TRUE(recording());
    set_recording(false);
    CGEventRef move =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {30, 40}, kCGMouseButtonLeft);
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
    // Fields the SDK does not name are still numbers a poster may set.
    const auto field = [](std::size_t n) { return static_cast<CGEventField>(n); };
    for (std::size_t f = 100; f < 120; ++f) {
        CGEventSetIntegerValueField(e, field(f), static_cast<std::int64_t>(f) * 10);
    }
    CGEventSetIntegerValueField(e, field(105), -1);
    CGEventSetIntegerValueField(e, field(FIELD_COUNT), 99);  // out of range: not kept
    EXPECT_EQ(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode), 7);
    EXPECT_EQ(CGEventGetIntegerValueField(e, field(119)), 1190);
    EXPECT_EQ(CGEventGetIntegerValueField(e, field(FIELD_COUNT)), 0);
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

using namespace std::chrono_literals;
using zv::test::eventually;

// A tap on its own run-loop thread whose callback the test steers: it can hold a verdict back
// until released, and it records every type it is called with.
class SteeredTap {
public:
    explicit SteeredTap(bool start_loop = true) {
        tap_ = CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                0xFFFFFFFF, &SteeredTap::callback, this);
        if (start_loop) run();
    }
    ~SteeredTap() {
        hold = false;
        reset();  // ends the run loop
        if (thread_.joinable()) thread_.join();
        CFRelease(tap_);
    }
    void run() {
        thread_ = std::thread([this] {
            CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, tap_, 0);
            CFStringRef mode =
                CFStringCreateWithCString(nullptr, "kCFRunLoopDefaultMode", kCFStringEncodingUTF8);
            CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
            CFRelease(mode);
            CFRunLoopRun();
            CFRelease(source);
        });
    }
    std::vector<CGEventType> seen() {
        std::lock_guard guard(lock_);
        return seen_;
    }
    CFMachPortRef tap() const { return tap_; }

    std::atomic<bool> hold{false};     // the callback waits while this is set
    std::atomic<bool> swallow{false};  // key-downs are swallowed
    std::atomic<int> finished{0};      // callbacks that have returned

private:
    static CGEventRef callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* info) {
        auto* self = static_cast<SteeredTap*>(info);
        {
            std::lock_guard guard(self->lock_);
            self->seen_.push_back(type);
        }
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (self->hold.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100us);
        }
        ++self->finished;
        return self->swallow.load() && type == kCGEventKeyDown ? nullptr : event;
    }

    CFMachPortRef tap_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::vector<CGEventType> seen_;
};

TEST_F(World, PostReturnsBeforeTheTapHasSeenTheEvent) {
    SteeredTap steered;
    ASSERT_TRUE(wait_for_serviced_tap(10s));
    steered.hold = true;
    CGEventRef move =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {10, 20}, kCGMouseButtonLeft);
    CGEventPost(kCGHIDEventTap, move);
    CFRelease(move);
    EXPECT_EQ(steered.finished.load(), 0);
    EXPECT_EQ(posted().size(), 1u);  // what the process handed over is known at once
    steered.hold = false;
    EXPECT_EQ(describe(delivered()), std::vector<std::string>{"move (10,20) flags=0x0"});
    EXPECT_EQ(steered.finished.load(), 1);
    // An empty event asks where the pointer is once what was posted before is handled.
    CGEventRef second =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {30, 40}, kCGMouseButtonLeft);
    CGEventPost(kCGHIDEventTap, second);
    CFRelease(second);
    CGEventRef probe = CGEventCreate(nullptr);
    EXPECT_EQ(CGEventGetLocation(probe).x, 30);
    CFRelease(probe);
}

TEST_F(World, ASlowCallbackCostsTheTapAndItsCallbackIsTold) {
    set_callback_limit(20ms);
    SteeredTap steered;
    ASSERT_TRUE(wait_for_serviced_tap(10s));
    steered.swallow = true;
    steered.hold = true;
    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 12, true);
    EXPECT_TRUE(feed_hardware(key));  // the system stopped waiting: the key went on
    EXPECT_EQ(enabled_taps(), 0u);
    EXPECT_FALSE(CGEventTapIsEnabled(steered.tap()));
    steered.hold = false;
    // The notice follows the slow callback on the tap's run loop.
    ASSERT_TRUE(eventually([&] { return steered.finished.load() == 2; }, 10s));
    EXPECT_EQ(steered.seen(),
              (std::vector<CGEventType>{kCGEventKeyDown, kCGEventTapDisabledByTimeout}));
    ASSERT_TRUE(eventually([] { return delivered().size() == 2; }, 10s));
    EXPECT_EQ(delivered()[1].type, kCGEventTapDisabledByTimeout);
    EXPECT_EQ(delivered()[1].origin, Origin::System);
    // Off, the tap sees nothing more; enabled again, it decides again.
    EXPECT_TRUE(feed_hardware(key));
    CGEventTapEnable(steered.tap(), true);
    EXPECT_FALSE(feed_hardware(key));
    CFRelease(key);

    // A loaded machine makes a fast callback late too.
    set_tap_service_delay(100ms);
    CGEventRef other = CGEventCreateKeyboardEvent(nullptr, 0, true);
    EXPECT_TRUE(feed_hardware(other));
    EXPECT_EQ(enabled_taps(), 0u);
    CFRelease(other);
}

TEST_F(World, ATapNobodyServicedHearsOfItsTimeOutOnceServiced) {
    set_tap_timeout(0ms);
    SteeredTap steered(false);
    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 12, true);
    EXPECT_TRUE(feed_hardware(key));
    CFRelease(key);
    EXPECT_FALSE(CGEventTapIsEnabled(steered.tap()));
    EXPECT_TRUE(steered.seen().empty());
    steered.run();
    ASSERT_TRUE(eventually([&] { return steered.finished.load() == 1; }, 10s));
    EXPECT_EQ(steered.seen(), std::vector<CGEventType>{kCGEventTapDisabledByTimeout});
}

// Posts one mouse event as a poster would, with an explicit click state when given.
void post_mouse(CGEventType type, CGPoint at, CGMouseButton button, std::int64_t clicks = -1) {
    CGEventRef e = CGEventCreateMouseEvent(nullptr, type, at, button);
    if (clicks >= 0) CGEventSetIntegerValueField(e, kCGMouseEventClickState, clicks);
    CGEventPost(kCGHIDEventTap, e);
    CFRelease(e);
}

TEST_F(World, TheFrontApplicationReadsClicksAndDragsAsAMacApplicationDoes) {
    // Click counts come from the click state; without one every click counts 0.
    post_mouse(kCGEventLeftMouseDown, {10, 20}, kCGMouseButtonLeft, 1);
    post_mouse(kCGEventLeftMouseUp, {10, 20}, kCGMouseButtonLeft, 1);
    post_mouse(kCGEventLeftMouseDown, {10, 20}, kCGMouseButtonLeft, 2);
    post_mouse(kCGEventLeftMouseUp, {10, 20}, kCGMouseButtonLeft, 2);
    post_mouse(kCGEventRightMouseDown, {5, 6}, kCGMouseButtonRight, 3);
    post_mouse(kCGEventRightMouseUp, {5, 6}, kCGMouseButtonRight, 3);
    post_mouse(kCGEventLeftMouseDown, {1, 2}, kCGMouseButtonLeft);
    post_mouse(kCGEventLeftMouseUp, {1, 2}, kCGMouseButtonLeft);
    // Plain moves with the button down are moves: the application sees a click.
    post_mouse(kCGEventLeftMouseDown, {100, 100}, kCGMouseButtonLeft, 1);
    post_mouse(kCGEventMouseMoved, {150, 120}, kCGMouseButtonLeft);
    post_mouse(kCGEventLeftMouseUp, {200, 140}, kCGMouseButtonLeft, 1);
    // Only the dragged types drag, each for its own button.
    post_mouse(kCGEventLeftMouseDown, {100, 100}, kCGMouseButtonLeft, 1);
    post_mouse(kCGEventLeftMouseDragged, {150, 120}, kCGMouseButtonLeft);
    post_mouse(kCGEventLeftMouseUp, {200, 140}, kCGMouseButtonLeft, 1);
    post_mouse(kCGEventOtherMouseDown, {0, 0}, kCGMouseButtonCenter, 1);
    post_mouse(kCGEventRightMouseDragged, {9, 9}, kCGMouseButtonRight);  // not the held button
    post_mouse(kCGEventOtherMouseDragged, {7, 8}, kCGMouseButtonCenter);
    post_mouse(kCGEventOtherMouseUp, {7, 8}, kCGMouseButtonCenter, 1);
    post_mouse(kCGEventOtherMouseDown, {3, 3}, static_cast<CGMouseButton>(4), 1);
    post_mouse(kCGEventOtherMouseUp, {3, 3}, static_cast<CGMouseButton>(4), 1);
    post_mouse(kCGEventLeftMouseUp, {0, 0}, kCGMouseButtonLeft, 1);  // no press: nothing
    EXPECT_EQ(app_actions(), (std::vector<std::string>{
                                 "click left at (10,20)",
                                 "double-click left at (10,20)",
                                 "triple-click right at (5,6)",
                                 "click left at (1,2) with click count 0",
                                 "click left at (100,100)",
                                 "drag left from (100,100) to (200,140)",
                                 "drag middle from (0,0) to (7,8)",
                                 "click button 4 at (3,3)",
                             }));
}

TEST_F(World, TheFrontApplicationTypesTheUnicodeStringsOfKeyDowns) {
    const auto type = [](const std::u16string& text, bool down, CGEventFlags flags) {
        CGEventRef e = CGEventCreateKeyboardEvent(nullptr, 0, down);
        CGEventKeyboardSetUnicodeString(e, text.size(),
                                        reinterpret_cast<const UniChar*>(text.data()));
        CGEventSetFlags(e, flags);
        CGEventPost(kCGHIDEventTap, e);
        CFRelease(e);
    };
    type(u"hél", true, 0);
    type(u"hél", false, 0);                     // key-ups type nothing
    type(u"q", true, kCGEventFlagMaskCommand);  // a shortcut, not text
    type(u"lo 😀", true, kCGEventFlagMaskShift);
    EXPECT_EQ(app_text(), "héllo 😀");
}

TEST_F(World, DisplayModesCarryPointsAndBackingPixels) {
    set_displays(
        {{1, {{0, 0}, {1440, 900}}, 2880, 1800}, {2, {{1440, 0}, {1920, 1080}}, 1920, 1080}});
    CGDisplayModeRef mode = CGDisplayCopyDisplayMode(1);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(CGDisplayModeGetWidth(mode), 1440u);
    EXPECT_EQ(CGDisplayModeGetHeight(mode), 900u);
    EXPECT_EQ(CGDisplayModeGetPixelWidth(mode), 2880u);
    EXPECT_EQ(CGDisplayModeGetPixelHeight(mode), 1800u);
    EXPECT_EQ(live_display_modes(), 1);
    CGDisplayModeRelease(mode);
    mode = CGDisplayCopyDisplayMode(2);
    EXPECT_EQ(CGDisplayModeGetPixelWidth(mode), 1920u);
    CFRelease(mode);  // a CoreFoundation object like any other
    EXPECT_EQ(live_display_modes(), 0);
    EXPECT_EQ(CGDisplayCopyDisplayMode(3), nullptr);
    fail_display_mode(true);
    EXPECT_EQ(CGDisplayCopyDisplayMode(1), nullptr);
    EXPECT_EQ(CGDisplayModeGetPixelWidth(nullptr), 0u);
    CGDisplayModeRelease(nullptr);
}

CGEventRef keyboard(CGKeyCode code, bool down, std::optional<CGEventFlags> flags,
                    CGEventType type = kCGEventNull) {
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, code, down);
    if (type != kCGEventNull) CGEventSetType(e, type);
    if (flags) CGEventSetFlags(e, *flags);
    return e;
}

void post(CGEventRef e) {
    CGEventPost(kCGHIDEventTap, e);
    CFRelease(e);
}

TEST_F(World, SecureEventInputHidesKeystrokesFromEveryTapButNothingElse) {
    SteeredTap steered;
    steered.swallow = true;
    ASSERT_TRUE(wait_for_serviced_tap(10s));
    set_secure_input(true);
    EXPECT_TRUE(IsSecureEventInputEnabled());
    CGEventRef key = keyboard(12, true, CGEventFlags{0});
    EXPECT_TRUE(feed_hardware(key));  // the tap would swallow it, but never sees it
    CFRelease(key);
    post(keyboard(12, true, CGEventFlags{0}));
    post(keyboard(12, false, CGEventFlags{0}));
    post(keyboard(56, true, kCGEventFlagMaskShift, kCGEventFlagsChanged));
    post_mouse(kCGEventMouseMoved, {5, 5}, kCGMouseButtonLeft);
    wait_until_delivered();
    EXPECT_EQ(steered.seen(), (std::vector<CGEventType>{kCGEventFlagsChanged, kCGEventMouseMoved}));
    EXPECT_EQ(delivered().size(), 5u);

    set_secure_input(false);
    EXPECT_FALSE(IsSecureEventInputEnabled());
    key = keyboard(12, true, CGEventFlags{0});
    EXPECT_FALSE(feed_hardware(key));
    CFRelease(key);
}

// The local user presses Caps Lock: the driver toggles the state, and the flags-changed event it
// reports carries the new AlphaShift flag.
void press_caps_lock_locally() {
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, 57, true);
    CGEventSetType(e, kCGEventFlagsChanged);
    CGEventSetFlags(e, CGEventGetFlags(e) ^ kCGEventFlagMaskAlphaShift);
    ASSERT_TRUE(feed_hardware(e));
    CFRelease(e);
}

// A connection to the HID system's parameters, closed and released at the end.
struct HidSystem {
    HidSystem() {
        service =
            IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kIOHIDSystemClass));
        opened = IOServiceOpen(service, mach_task_self(), kIOHIDParamConnectType, &connect);
    }
    ~HidSystem() {
        if (opened == KERN_SUCCESS) IOServiceClose(connect);
        IOObjectRelease(service);
    }
    bool caps() const {
        bool on = false;
        EXPECT_EQ(IOHIDGetModifierLockState(connect, kIOHIDCapsLockState, &on), KERN_SUCCESS);
        return on;
    }
    io_service_t service = IO_OBJECT_NULL;
    io_connect_t connect = IO_OBJECT_NULL;
    kern_return_t opened = kIOReturnBadArgument;
};

TEST_F(World, CapsLockChangesOnlyThroughTheDriverNeverThroughAPostedEvent) {
    // No posted event reaches the driver's state, whatever its type, key code or flags.
    const CGEventRef posts[] = {
        keyboard(57, true, kCGEventFlagMaskAlphaShift),
        keyboard(57, true, kCGEventFlagMaskAlphaShift, kCGEventFlagsChanged),
        keyboard(57, false, kCGEventFlagMaskAlphaShift, kCGEventFlagsChanged),
    };
    for (const CGEventRef e : posts) post(e);
    EXPECT_FALSE(caps_lock());
    EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState), 0u);

    {
        HidSystem hid;
        ASSERT_NE(hid.service, IO_OBJECT_NULL);
        ASSERT_EQ(hid.opened, KERN_SUCCESS);
        EXPECT_FALSE(hid.caps());
        EXPECT_EQ(IOHIDSetModifierLockState(hid.connect, kIOHIDCapsLockState, true), KERN_SUCCESS);
        EXPECT_TRUE(caps_lock());
        EXPECT_TRUE(hid.caps());
        // Key events made now carry it.
        CGEventRef fresh = keyboard(0, true, std::nullopt);
        EXPECT_EQ(CGEventGetFlags(fresh), CGEventFlags{kCGEventFlagMaskAlphaShift});
        CFRelease(fresh);
        // A posted flags-changed event without AlphaShift does not turn it off either.
        post(keyboard(57, true, CGEventFlags{0}, kCGEventFlagsChanged));
        EXPECT_TRUE(caps_lock());
        // The local user's key does.
        press_caps_lock_locally();
        EXPECT_FALSE(hid.caps());
        EXPECT_EQ(IOHIDSetModifierLockState(hid.connect, kIOHIDNumLockState, true),
                  kIOReturnBadArgument);
    }
    EXPECT_EQ(live_io_objects(), 0u);

    // Only the HID system matches; a refused open leaves no connection.
    EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice")),
              IO_OBJECT_NULL);
    fail_hid_system_open(true);
    {
        HidSystem hid;
        EXPECT_EQ(hid.opened, kIOReturnNotPermitted);
        EXPECT_EQ(IOHIDSetModifierLockState(hid.connect, kIOHIDCapsLockState, true),
                  kIOReturnBadArgument);
    }
    EXPECT_FALSE(caps_lock());
    EXPECT_EQ(live_io_objects(), 0u);
}

TEST_F(World, NewKeyboardEventsCarryTheSystemsModifierFlags) {
    CGEventRef fresh = keyboard(0, true, std::nullopt);
    EXPECT_EQ(CGEventGetFlags(fresh), 0u);
    CFRelease(fresh);
    post(keyboard(56, true, 0x20002, kCGEventFlagsChanged));
    press_caps_lock_locally();
    EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState), 0x30002u);
    fresh = keyboard(0, true, std::nullopt);
    EXPECT_EQ(CGEventGetFlags(fresh), 0x30002u);
    CFRelease(fresh);
    // An empty event reads them once what was posted before is handled.
    post(keyboard(56, false, CGEventFlags{0}, kCGEventFlagsChanged));
    CGEventRef empty = CGEventCreate(nullptr);
    EXPECT_EQ(CGEventGetFlags(empty), 0x10000u);
    CFRelease(empty);
    // Mouse events are made with the flags they are given.
    CGEventRef mouse =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, {1, 1}, kCGMouseButtonLeft);
    EXPECT_EQ(CGEventGetFlags(mouse), 0u);
    CFRelease(mouse);
}

TEST_F(World, PreferencesOfTheGlobalDomainHoldNumbersOrStrings) {
    CFStringRef key = CFStringCreateWithCString(nullptr, "com.apple.mouse.doubleClickThreshold",
                                                kCFStringEncodingUTF8);
    EXPECT_EQ(CFPreferencesCopyAppValue(key, kCFPreferencesAnyApplication), nullptr);
    set_preference("com.apple.mouse.doubleClickThreshold", 0.25);
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesAnyApplication);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(CFGetTypeID(value), CFNumberGetTypeID());
    double seconds = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &seconds));
    EXPECT_EQ(seconds, 0.25);
    std::int64_t whole = 0;
    EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &whole));
    CFRelease(value);
    CFRelease(kCFPreferencesAnyApplication);  // a constant survives a stray release
    EXPECT_EQ(CFGetTypeID(kCFPreferencesAnyApplication), CFStringGetTypeID());
    CFStringRef other =
        CFStringCreateWithCString(nullptr, "com.example.app", kCFStringEncodingUTF8);
    EXPECT_EQ(CFPreferencesCopyAppValue(key, other), nullptr);
    // `defaults write -g key 0.8` stores a string.
    set_preference_text("com.apple.mouse.doubleClickThreshold", " 0.8");
    value = CFPreferencesCopyAppValue(key, kCFPreferencesAnyApplication);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(CFGetTypeID(value), CFStringGetTypeID());
    EXPECT_EQ(CFStringGetDoubleValue(static_cast<CFStringRef>(value)), 0.8);
    CFRelease(value);
    CFStringRef words = CFStringCreateWithCString(nullptr, "fast", kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringGetDoubleValue(words), 0.0);
    CFRelease(words);
    set_preference("com.apple.mouse.doubleClickThreshold", std::nullopt);
    EXPECT_EQ(CFPreferencesCopyAppValue(key, kCFPreferencesAnyApplication), nullptr);
    CFRelease(other);
    CFRelease(key);
}

TEST_F(World, AnApplicationThatReadsKeyCodesTypesWhatTheKeysMean) {
    set_app_reads_key_codes(true);
    const auto type = [](CGKeyCode code, CGEventFlags flags, const std::u16string& text) {
        CGEventRef e = keyboard(code, true, flags);
        CGEventKeyboardSetUnicodeString(e, text.size(),
                                        reinterpret_cast<const UniChar*>(text.data()));
        post(e);
    };
    type(0, 0, u"é");                            // the A key: "a", whatever the string says
    type(0, kCGEventFlagMaskShift, u"x");        // "A"
    type(0, kCGEventFlagMaskAlphaShift, u"x");   // Caps Lock: "A"
    type(18, kCGEventFlagMaskAlphaShift, u"x");  // but not for digits: "1"
    type(18, kCGEventFlagMaskShift, u"x");       // "!"
    type(49, 0, u"x");                           // " "
    type(36, 0, u"x");                           // Return: "\r"
    type(122, 0, u"x");                          // F1 types no character
    type(0x44, 0, u"x");                         // nor does a code no key has
    type(91, 0, u"x");                           // keypad 8
    type(12, kCGEventFlagMaskCommand, u"q");     // a shortcut
    EXPECT_EQ(app_text(), "aAA1! \r8");
    EXPECT_EQ(app_pieces(),
              (std::vector<std::string>{"a", "A", "A", "1", "!", " ", "\r", "", "", "8"}));
}

TEST_F(World, KeyDownsWithoutAStringTypeWhatTheirKeysType) {
    // Every code from 0 to 127, plain: what a US layout types, one event at a time.
    for (CGKeyCode code = 0; code < 128; ++code) post(keyboard(code, true, CGEventFlags{0}));
    const std::vector<std::string> pieces = app_pieces();
    ASSERT_EQ(pieces.size(), 128u);
    EXPECT_EQ(pieces[0x00], "a");
    EXPECT_EQ(pieces[0x24], "\r");
    EXPECT_EQ(pieces[0x30], "\t");
    EXPECT_EQ(pieces[0x32], "`");
    EXPECT_EQ(pieces[0x44], "");  // no key has this code
    EXPECT_EQ(pieces[0x52], "0");
    EXPECT_EQ(pieces[0x7A], "");  // F1
    std::string all;
    for (const std::string& p : pieces) all += p;
    EXPECT_EQ(all, "asdfhgzxcvbqweryt123465=97-80]ou[ip\rlj'k;\\,/nm.\t `.*+/\r-=0123456789");
}

TEST_F(World, EachKeyDownIsItsOwnInsertion) {
    const auto type = [](const std::u16string& text) {
        CGEventRef e = keyboard(0x44, true, CGEventFlags{0});
        CGEventKeyboardSetUnicodeString(e, text.size(),
                                        reinterpret_cast<const UniChar*>(text.data()));
        post(e);
    };
    type(u"e");
    type(u"\u0301");  // the mark of the same cluster, one event later
    type(u"");
    EXPECT_EQ(app_text(), "e\xCC\x81");
    EXPECT_EQ(app_pieces(), (std::vector<std::string>{"e", "\xCC\x81", ""}));
}

CGEventRef pass(CGEventTapProxy, CGEventType, CGEventRef event, void*) {
    return event;
}

TEST_F(World, TapsNeedTheGrantsApplesDocumentationNames) {
    const CGEventMask keys = CGEventMaskBit(kCGEventKeyDown);
    const CGEventMask pointer_events = CGEventMaskBit(kCGEventMouseMoved);
    struct Case {
        int major, minor;
        bool trusted, post_access, listen_access;
        CGEventTapOptions options;
        CGEventMask mask;
        bool created;
    };
    const Case cases[] = {
        // From 10.15: filtering needs posting, key events need listening; trust alone is nothing.
        {14, 5, true, true, true, kCGEventTapOptionDefault, ~0ull, true},
        {14, 5, true, false, true, kCGEventTapOptionDefault, pointer_events, false},
        {14, 5, true, true, false, kCGEventTapOptionDefault, ~0ull, false},
        {14, 5, true, true, false, kCGEventTapOptionDefault, pointer_events, true},
        {14, 5, false, false, true, kCGEventTapOptionListenOnly, keys, true},
        {14, 5, false, false, false, kCGEventTapOptionListenOnly, pointer_events, true},
        // Before: trust covers both.
        {10, 14, false, true, true, kCGEventTapOptionDefault, pointer_events, false},
        {10, 14, false, true, true, kCGEventTapOptionListenOnly, keys, false},
        {10, 14, false, false, false, kCGEventTapOptionListenOnly, pointer_events, true},
        {10, 12, true, false, false, kCGEventTapOptionDefault, ~0ull, true},
    };
    for (const Case& c : cases) {
        set_os_version(c.major, c.minor);
        set_trusted(c.trusted);
        set_post_event_access(c.post_access);
        set_listen_event_access(c.listen_access);
        CFMachPortRef tap = CGEventTapCreate(kCGHIDEventTap, kCGHeadInsertEventTap, c.options,
                                             c.mask, pass, nullptr);
        EXPECT_EQ(tap != nullptr, c.created)
            << c.major << "." << c.minor << " " << c.trusted << c.post_access << c.listen_access
            << " " << c.options << " " << c.mask;
        if (tap != nullptr) CFRelease(tap);
    }
}

TEST_F(World, TheGrantsAreSeparateSwitchesAndTheirQueriesExistFromCatalina) {
    // The world's delivery thread may be running: re-run the binary for the deaths.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_trusted(true);
    set_post_event_access(false);
    set_listen_event_access(true);
    EXPECT_TRUE(AXIsProcessTrusted());
    EXPECT_FALSE(CGPreflightPostEventAccess());
    EXPECT_FALSE(CGRequestPostEventAccess());
    EXPECT_TRUE(CGPreflightListenEventAccess());
    EXPECT_TRUE(CGRequestListenEventAccess());
    EXPECT_TRUE(zv_cg_running_at_least(10, 15));
    set_os_version(10, 14);
    EXPECT_FALSE(zv_cg_running_at_least(10, 15));
    EXPECT_TRUE(zv_cg_running_at_least(10, 12));
    EXPECT_DEATH(CGPreflightPostEventAccess(), "not before macOS 10.15");
    EXPECT_DEATH(CGPreflightListenEventAccess(), "not before macOS 10.15");
}

}  // namespace
}  // namespace zv::cgworld
