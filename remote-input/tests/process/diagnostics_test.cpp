#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "backend/mac/mac_backend.h"
#include "process/diagnostics.h"
#include "process/diagnostics_json.h"
#include "service/hotkey.h"
#include "support/recording_backend.h"
#include "world.h"

namespace zv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PrettyJson, SortsMembersAtEveryLevelAndWritesScalarsAsOnTheWire) {
    JsonValue::Object inner{{"zeta", JsonValue::Array{}}, {"alpha", JsonValue::Object{}}};
    const JsonValue value(JsonValue::Object{
        {"b", JsonValue::Array{JsonValue(2.0), JsonValue(0.25),
                               JsonValue(std::numeric_limits<double>::infinity())}},
        {"a", std::move(inner)},
        {"Z", "q\"\n"},
        {"c", JsonValue::Array{JsonValue(true), JsonValue(std::uint64_t{18446744073709551615u})}},
    });
    EXPECT_EQ(value.pretty(),
              "{\n"
              "  \"Z\": \"q\\\"\\n\",\n"
              "  \"a\": {\n"
              "    \"alpha\": {},\n"
              "    \"zeta\": []\n"
              "  },\n"
              "  \"b\": [\n"
              "    2.0,\n"
              "    0.25,\n"
              "    null\n"
              "  ],\n"
              "  \"c\": [\n"
              "    true,\n"
              "    18446744073709551615\n"
              "  ]\n"
              "}\n");
}

const char* const DEFAULT_INFO =
    "{\n"
    "  \"displays\": [\n"
    "    {\n"
    "      \"bounds\": {\n"
    "        \"height\": 900.0,\n"
    "        \"left\": 0.0,\n"
    "        \"top\": 0.0,\n"
    "        \"width\": 1440.0\n"
    "      },\n"
    "      \"id\": 1,\n"
    "      \"scale\": 2.0\n"
    "    }\n"
    "  ],\n"
    "  \"helper_version\": \"0.1.0\",\n"
    "  \"permission\": {\n"
    "    \"accessibility\": true\n"
    "  },\n"
    "  \"platform\": \"macos\",\n"
    "  \"proto\": 1\n"
    "}\n";

const DisplayInfo DEFAULT_DISPLAY{1, Rect{0, 0, 1440, 900}, 2.0};

struct Printed {
    std::string text;
    Print sink() {
        return [this](std::string_view t) { text.append(t); };
    }
};

TEST(Info, PrintsTheSortedDocumentAndTouchesNothingElse) {
    test::RecordingBackend backend;
    backend.set_displays({DEFAULT_DISPLAY});
    Printed out;
    EXPECT_EQ(run_info(backend, PLATFORM_NAME, out.sink()), 0);
    EXPECT_EQ(out.text, DEFAULT_INFO);
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"permission_ok", "list_displays"}));
}

TEST(Selftest, ReportsEachTestAndFailsWhenAnyFails) {
    struct Case {
        bool permission;
        bool displays;
        bool mouse;
        int status;
    };
    const Case cases[] = {
        {true, true, true, 0},  {false, true, true, 1},   {true, false, true, 1},
        {true, true, false, 1}, {false, false, false, 1},
    };
    for (const Case& c : cases) {
        test::RecordingBackend backend;
        backend.set_permission(c.permission);
        if (c.displays) backend.set_displays({DEFAULT_DISPLAY});
        if (!c.mouse) backend.set_selftest_error("CGWarpMouseCursorPosition failed: 1001/0");
        Printed out;
        EXPECT_EQ(run_selftest(backend, PLATFORM_NAME, out.sink()), c.status);
        const auto flag = [](bool b) { return b ? "true" : "false"; };
        const std::string tests = std::string("  \"tests\": {\n") +
                                  "    \"displays\": " + flag(c.displays) +
                                  ",\n    \"mouse_move\": " + flag(c.mouse) +
                                  ",\n    \"permission\": " + flag(c.permission) + "\n  }\n}\n";
        ASSERT_GE(out.text.size(), tests.size());
        EXPECT_EQ(out.text.substr(out.text.size() - tests.size()), tests);
        EXPECT_NE(out.text.find(c.displays ? "\"id\": 1" : "\"displays\": [],"), std::string::npos);
        // The pointer is moved whatever the first two tests gave.
        EXPECT_EQ(backend.calls().back(), "selftest_mouse_move");
    }
}

// A clock that only moves when the lock test sleeps; the hotkey is raised once a set time has
// passed, as the event tap would.
struct FakeTime {
    HotkeyFlag hotkey;
    Instant now{};
    std::optional<Duration> hotkey_after;
    Instant start{};
    int sleeps = 0;
    LockTestTime time() {
        return {[this] { return now; },
                [this](Duration d) {
                    ++sleeps;
                    now += d;
                    if (hotkey_after && now - start >= *hotkey_after) hotkey.raise();
                }};
    }
};

TEST(SelftestLock, PassesWhenTheHotkeyComesAndAlwaysUnlocks) {
    test::RecordingBackend backend;
    FakeTime clock;
    clock.hotkey.raise();  // a stale press must not count
    clock.hotkey_after = seconds(3);
    Printed out;
    EXPECT_EQ(run_selftest_lock(backend, clock.hotkey, out.sink(), clock.time()), 0);
    EXPECT_EQ(out.text,
              "LOCK ENGAGED: press Ctrl+Shift+Q within 15s to release\n"
              "PASS: hotkey released lock\n");
    EXPECT_EQ(clock.sleeps, 30);
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"permission_ok", "set_lock on",
                                                         "set_lock off", "reset_input_state"}));
}

TEST(SelftestLock, TheDeadlineIsTestedBeforeTheFlag) {
    for (const Duration press : {Duration(seconds(15)), Duration(seconds(60))}) {
        test::RecordingBackend backend;
        FakeTime clock;
        clock.hotkey_after = press;
        Printed out;
        EXPECT_EQ(run_selftest_lock(backend, clock.hotkey, out.sink(), clock.time()), 1);
        EXPECT_EQ(out.text,
                  "LOCK ENGAGED: press Ctrl+Shift+Q within 15s to release\n"
                  "FAIL: hotkey not detected within timeout\n");
        EXPECT_EQ(clock.now - clock.start, seconds(15));
        EXPECT_EQ(backend.calls(), (std::vector<std::string>{"permission_ok", "set_lock on",
                                                             "set_lock off", "reset_input_state"}));
    }
}

TEST(SelftestLock, SaysAtOnceWhenTheLockCannotSeeTheHotkey) {
    test::RecordingBackend backend;
    backend.set_lock_warning("input lock cannot hold the keyboard: secure event input is on");
    FakeTime clock;
    clock.hotkey_after = seconds(1);
    Printed out;
    EXPECT_EQ(run_selftest_lock(backend, clock.hotkey, out.sink(), clock.time()), 0);
    EXPECT_EQ(out.text,
              "LOCK ENGAGED: press Ctrl+Shift+Q within 15s to release\n"
              "WARN: input lock cannot hold the keyboard: secure event input is on\n"
              "PASS: hotkey released lock\n");
}

TEST(SelftestLock, WithoutPermissionFailsAtOnceAndEngagesNothing) {
    test::RecordingBackend backend;
    backend.set_permission(false);
    FakeTime clock;
    Printed out;
    EXPECT_EQ(run_selftest_lock(backend, clock.hotkey, out.sink(), clock.time()), 1);
    EXPECT_EQ(out.text, "FAIL: permission not granted (macOS 需在系统设置开启辅助功能)\n");
    EXPECT_EQ(backend.calls(), std::vector<std::string>{"permission_ok"});
    EXPECT_EQ(clock.sleeps, 0);
}

// The macOS backend on the simulated world: posting and listening are the lock test's two
// grants, each with its own FAIL line, and neither engages anything.
TEST(SelftestLock, OnAMacEachMissingGrantHasItsOwnFailure) {
    struct Case {
        bool post_access, listen_access;
        const char* line;
    };
    const Case cases[] = {
        {false, true, "FAIL: permission not granted (macOS 需在系统设置开启辅助功能)\n"},
        {true, false, "FAIL: input monitoring not granted\n"},
        {false, false, "FAIL: permission not granted (macOS 需在系统设置开启辅助功能)\n"},
    };
    for (const Case& c : cases) {
        cgworld::reset();
        cgworld::set_post_event_access(c.post_access);
        cgworld::set_listen_event_access(c.listen_access);
        auto hotkey = std::make_shared<HotkeyFlag>();
        MacBackend backend(InputState::Clock{}, hotkey);
        FakeTime clock;
        Printed out;
        EXPECT_EQ(run_selftest_lock(backend, *hotkey, out.sink(), clock.time()), 1);
        EXPECT_EQ(out.text, c.line);
        EXPECT_EQ(clock.sleeps, 0);
        EXPECT_EQ(cgworld::tap_create_calls(), 0u);
    }
    cgworld::reset();
}

}  // namespace
}  // namespace zv
