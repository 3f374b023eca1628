// The event trace, run with ZV_SIM_TRACE naming a file (set by the build for this program):
// every posted event is one JSON line, with the members that apply to its type only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "world.h"

namespace zv::cgworld {
namespace {

std::vector<std::string> lines_of(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line without its time, which differs from run to run.
std::string untimed(const std::string& line) {
    const std::size_t comma = line.find(',');
    EXPECT_EQ(line.rfind("{\"t_ms\":", 0), 0u) << line;
    return comma == std::string::npos ? line : "{" + line.substr(comma + 1);
}

TEST(Trace, EveryPostedEventIsOneJsonLine) {
    const char* path = std::getenv("ZV_SIM_TRACE");
    ASSERT_NE(path, nullptr) << "run with ZV_SIM_TRACE set";
    std::remove(path);
    reset();

    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 0x44, true);
    const UniChar text[] = {'a', '"', 0xE9, 0xD83D, 0xDE00, '\n'};
    CGEventKeyboardSetUnicodeString(key, 6, text);
    CGEventSetIntegerValueField(key, kCGEventSourceUserData, 7);
    CGEventPost(kCGHIDEventTap, key);
    CFRelease(key);
    CGEventRef flags = CGEventCreateKeyboardEvent(nullptr, 56, true);
    CGEventSetType(flags, kCGEventFlagsChanged);
    CGEventSetFlags(flags, 0x20002);
    CGEventPost(kCGHIDEventTap, flags);
    CFRelease(flags);
    CGEventRef down =
        CGEventCreateMouseEvent(nullptr, kCGEventOtherMouseDown, {10.5, 20}, kCGMouseButtonCenter);
    CGEventSetIntegerValueField(down, kCGMouseEventClickState, 2);
    CGEventPost(kCGHIDEventTap, down);
    CFRelease(down);
    CGEventRef drag =
        CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDragged, {1, 2}, kCGMouseButtonLeft);
    CGEventPost(kCGHIDEventTap, drag);
    CFRelease(drag);
    // An empty event starts with the system's flags (Shift, held above) and where the pointer is.
    CGEventRef scroll = CGEventCreate(nullptr);
    CGEventSetType(scroll, kCGEventScrollWheel);
    CGEventSetIntegerValueField(scroll, kCGScrollWheelEventDeltaAxis1, -3);
    CGEventPost(kCGHIDEventTap, scroll);
    CFRelease(scroll);
    // Hardware input is not posted by the process: not traced.
    CGEventRef local = CGEventCreateKeyboardEvent(nullptr, 0, true);
    ASSERT_TRUE(feed_hardware(local));
    CFRelease(local);
    wait_until_delivered();

    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> got;
    for (const std::string& line : lines) got.push_back(untimed(line));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "{\"type\":\"key_down\",\"keycode\":68,\"flags\":0,"
                       "\"unicode\":\"a\\\"\xC3\xA9\xF0\x9F\x98\x80\\u000A\","
                       "\"fields\":{\"9\":68,\"42\":7}}",
                       "{\"type\":\"flags_changed\",\"keycode\":56,\"flags\":131074,"
                       "\"fields\":{\"9\":56}}",
                       "{\"type\":\"mouse_down\",\"flags\":0,\"x\":10.5,\"y\":20,"
                       "\"click_state\":2,\"button\":2,\"fields\":{\"1\":2,\"3\":2}}",
                       "{\"type\":\"mouse_move\",\"flags\":0,\"x\":1,\"y\":2,\"button\":0,"
                       "\"fields\":{}}",
                       "{\"type\":\"scroll\",\"flags\":131074,\"x\":1,\"y\":2,"
                       "\"fields\":{\"11\":-3}}",
                   }));
    // Times run forward.
    double last = -1;
    for (const std::string& line : lines) {
        const double t = std::strtod(line.c_str() + 8, nullptr);
        EXPECT_GE(t, last);
        last = t;
    }
    std::remove(path);
}

}  // namespace
}  // namespace zv::cgworld
