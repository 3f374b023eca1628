// The stream stopping on its own: the stop message, the line, the library-wide record and the
// host's stop callback.
#include <gmock/gmock.h>

#include "capture_fixture.h"
#include "capture_interface.h"
#include "stop_record.h"

namespace zv {
namespace {

void ignore_frame(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, double) {}

const CaptureLimits LIMITS{std::chrono::seconds(2), std::chrono::seconds(2)};

class StopHandlingTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        sck_world::set_content({std::make_shared<SCDisplay>(1, 1440, 900)}, {app("Zevora", 77)},
                               {});
        ASSERT_EQ(capture_start(1, 77, 1280, 720, 30, ignore_frame, nullptr, LIMITS), 0);
        stream = sck_world::last_stream();
    }
    void TearDown() override {
        zv_set_stop_callback(nullptr, nullptr);
        capture_stop(LIMITS);
        CaptureTest::TearDown();
    }

    std::shared_ptr<SCStream> stream;
};

TEST_F(StopHandlingTest, MessageWithUserInfoIsLoggedAndRecorded) {
    auto error = make_error(SCStreamErrorDomain, SCStreamErrorUserStopped,
                            {{NSLocalizedDescriptionKey, "Stream was stopped by the user"},
                             {"Reason", "sharing ended"},
                             {"Count", "3"}});
    ASSERT_TRUE(sck_world::stop_stream_with_error(stream, error));
    const std::string message =
        "domain=com.apple.ScreenCaptureKit.SCStreamErrorDomain code=-3817 desc=Stream was stopped "
        "by the user userInfo={NSLocalizedDescription=Stream was stopped by the user; "
        "Reason=sharing ended; Count=3} display=1 size=1152x720 fps=30 excludePid=77";
    EXPECT_EQ(log.lines().back(), "[zv-capture] stream stopped: " + message);
    EXPECT_EQ(zv_last_stop_error_code(), -3817);
    ASSERT_NE(zv_last_stop_error_message(), nullptr);
    EXPECT_EQ(std::string(zv_last_stop_error_message()), message);
    // The handler leaves the session as it was: still the active one, not stopping.
    EXPECT_TRUE(capture_active());
}

TEST_F(StopHandlingTest, MessageWithoutUserInfoGoesStraightToTheDisplay) {
    ASSERT_TRUE(sck_world::stop_stream_with_error(stream, make_error("x.domain", 5)));
    EXPECT_EQ(std::string(zv_last_stop_error_message()),
              "domain=x.domain code=5 desc=The operation couldn\u2019t be completed. (x.domain "
              "error 5.) display=1 size=1152x720 fps=30 excludePid=77");
    EXPECT_EQ(zv_last_stop_error_code(), 5);
}

TEST_F(StopHandlingTest, CodeIsStoredAsItsLow32Bits) {
    const std::pair<NSInteger, std::int32_t> cases[] = {
        {0x123456789LL, 0x23456789}, {0x80000000LL, INT32_MIN}, {0xFFFFFFFFLL, -1}, {-1, -1},
        {INT32_MAX, INT32_MAX},
    };
    for (auto [code, stored] : cases) {
        ASSERT_TRUE(sck_world::stop_stream_with_error(stream, make_error("d", code)));
        EXPECT_EQ(zv_last_stop_error_code(), stored) << code;
        EXPECT_NE(
            std::string(zv_last_stop_error_message()).find(" code=" + std::to_string(code) + " "),
            std::string::npos);
        // Running again so the next case can stop it.
        sck_world::set_start_mode(sck_world::StartMode::complete);
        ASSERT_EQ(capture_start(1, 77, 1280, 720, 30, ignore_frame, nullptr, LIMITS), 0);
        stream = sck_world::last_stream();
    }
}

TEST_F(StopHandlingTest, ControlCharactersFromThePlatformCannotForgeALine) {
    auto error = make_error("evil\ndomain", 9,
                            {{NSLocalizedDescriptionKey, "gone\r\n[zv-capture] started display=6"},
                             {"tab", "a\tb\x1b"}});
    ASSERT_TRUE(sck_world::stop_stream_with_error(stream, error));
    EXPECT_EQ(log.lines().back(),
              "[zv-capture] stream stopped: domain=evil\\ndomain code=9 desc=gone\\r\\n"
              "[zv-capture] started display=6 userInfo={NSLocalizedDescription=gone\\r\\n"
              "[zv-capture] started display=6; tab=a\\tb\\u001b} display=1 size=1152x720 fps=30 "
              "excludePid=77");
    // The host reads the text itself as the platform gave it.
    EXPECT_EQ(std::string(zv_last_stop_error_message()).rfind("domain=evil\ndomain code=9 ", 0),
              0u);

    capture_stop(LIMITS);
    sck_world::fail_start(make_error("x", 1, {{NSLocalizedDescriptionKey, "two\nlines"}}));
    EXPECT_EQ(capture_start(1, 77, 1280, 720, 30, ignore_frame, nullptr, LIMITS), -1);
    EXPECT_EQ(log.lines().back(),
              "[zv-capture] start failed: Error Domain=x Code=1 \"two\\nlines\" "
              "UserInfo={NSLocalizedDescription=two\\nlines}");
}

struct StopSeen {
    std::int32_t code = 0;
    std::string message;
    int calls = 0;
};

TEST_F(StopHandlingTest, StopCallbackSeesTheNewValuesAndEachStopReplacesTheMessage) {
    StopSeen seen;
    zv_set_stop_callback(
        [](void* ctx) {
            auto* s = static_cast<StopSeen*>(ctx);
            s->code = zv_last_stop_error_code();
            s->message = zv_last_stop_error_message();
            s->calls++;
        },
        &seen);
    ASSERT_TRUE(sck_world::stop_stream_with_error(stream, make_error("first", 11)));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, 11);
    EXPECT_EQ(seen.message.rfind("domain=first code=11 ", 0), 0u);

    ASSERT_EQ(capture_start(1, 77, 1280, 720, 30, ignore_frame, nullptr, LIMITS), 0);
    ASSERT_TRUE(
        sck_world::stop_stream_with_error(sck_world::last_stream(), make_error("second", 12)));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.code, 12);
    EXPECT_EQ(std::string(zv_last_stop_error_message()), seen.message);
    EXPECT_EQ(seen.message.rfind("domain=second code=12 ", 0), 0u);
}

TEST_F(StopHandlingTest, NullStopCallbackStillRecords) {
    zv_set_stop_callback(nullptr, nullptr);
    ASSERT_TRUE(sck_world::stop_stream_with_error(stream, make_error("quiet", 7)));
    EXPECT_EQ(zv_last_stop_error_code(), 7);
    EXPECT_EQ(std::string(zv_last_stop_error_message()).rfind("domain=quiet code=7 ", 0), 0u);
}

TEST(StopRecord, ConcurrentReadersSeeWholeValues) {
    StopRecord record;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const char* m = record.message();
            std::int32_t c = record.code();
            (void)m;
            (void)c;
        }
    });
    for (int i = 0; i < 200; ++i) record.record_stop(i, "message " + std::to_string(i));
    done = true;
    reader.join();
    EXPECT_EQ(record.code(), 199);
    EXPECT_STREQ(record.message(), "message 199");
}

}  // namespace
}  // namespace zv
