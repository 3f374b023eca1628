#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "protocol/frame.h"
#include "protocol/reply_encoder.h"

namespace zv {
namespace {

std::string encoded(const Outbound& message) {
    std::string out;
    encode_outbound(message, out);
    return out;
}

std::string json_double(double value) {
    std::string out;
    append_json_double(out, value);
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

DisplayInfo main_display() {
    return DisplayInfo{1, Rect{0, 0, 1440, 900}, 2};
}

TEST(EncodeOutbound, EveryMessageInMemberOrder) {
    const struct {
        Outbound message;
        std::string_view json;
    } cases[] = {
        {outbound::HelloOk{1, "0.1.0", "macos", PermissionStatus{true}},
         R"({"type":"hello_ok","proto":1,"helper_version":"0.1.0","platform":"macos","permission":{"accessibility":true}})"},
        {outbound::SessionStarted{2, {}},
         R"({"type":"session_started","seq":2,"layout":{"generation":0,"displays":[]}})"},
        {outbound::SessionStarted{
             9,
             zv::DisplayLayout{4,
                               {main_display(), DisplayInfo{7, Rect{-1280.5, 0, 1280, 1024}, 1}}}},
         R"({"type":"session_started","seq":9,"layout":{"generation":4,"displays":[{"id":1,"bounds":{"left":0.0,"top":0.0,"width":1440.0,"height":900.0},"scale":2.0},{"id":7,"bounds":{"left":-1280.5,"top":0.0,"width":1280.0,"height":1024.0},"scale":1.0}]}})"},
        {outbound::SessionError{3, "unsupported_display", "display 5 not found"},
         R"({"type":"session_error","seq":3,"code":"unsupported_display","message":"display 5 not found"})"},
        {outbound::SessionRevoked{"hotkey"}, R"({"type":"session_revoked","reason":"hotkey"})"},
        {outbound::DisplayLayout{zv::DisplayLayout{3, {main_display()}}},
         R"({"type":"display_layout","layout":{"generation":3,"displays":[{"id":1,"bounds":{"left":0.0,"top":0.0,"width":1440.0,"height":900.0},"scale":2.0}]}})"},
        {outbound::InjectStatus{7, InjectStatus::Ok},
         R"({"type":"inject_status","seq":7,"status":"ok"})"},
        {outbound::InjectStatus{4294967295u, InjectStatus::ElevationBlocked},
         R"({"type":"inject_status","seq":4294967295,"status":"elevation_blocked"})"},
        {outbound::Error{"protocol_error", "line\n\"quoted\""},
         R"({"type":"error","code":"protocol_error","message":"line\n\"quoted\""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded(c.message), c.json);
}

TEST(EncodeOutbound, AppendsToExistingText) {
    std::string out = "x";
    encode_outbound(outbound::SessionRevoked{"session_end"}, out);
    EXPECT_EQ(out, R"(x{"type":"session_revoked","reason":"session_end"})");
}

TEST(EncodeOutbound, NonFiniteScaleIsNull) {
    DisplayInfo display = main_display();
    display.scale = std::numeric_limits<double>::quiet_NaN();
    display.bounds.width = std::numeric_limits<double>::infinity();
    EXPECT_EQ(
        encoded(outbound::DisplayLayout{zv::DisplayLayout{0, {display}}}),
        R"({"type":"display_layout","layout":{"generation":0,"displays":[{"id":1,"bounds":{"left":0.0,"top":0.0,"width":null,"height":900.0},"scale":null}]}})");
}

TEST(JsonDouble, ShortestFormKeepsFraction) {
    const struct {
        double value;
        std::string_view text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1440.0, "1440.0"},
        {2.0, "2.0"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {-1280.5, "-1280.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_double(c.value), c.text) << c.text;
}

TEST(JsonString, WireEscaping) {
    const struct {
        std::string_view text;
        std::string_view json;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"/ \x7f", "\"/ \x7f\""},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json);
}

TEST(EncodeFrame, HeaderIsBodyLength) {
    const auto frame = encode_frame(outbound::SessionRevoked{"hotkey"});
    const std::string body = R"({"type":"session_revoked","reason":"hotkey"})";
    ASSERT_EQ(frame.size(), 48u);
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[1], 0x00);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[3], 0x2C);
    EXPECT_EQ(std::string(frame.begin() + 4, frame.end()), body);
}

TEST(EncodeFrame, LongBodyUsesAllHeaderBytes) {
    const std::string message(0x012345, 'm');
    const auto frame = encode_frame(outbound::Error{"protocol_error", message});
    const std::size_t n = frame.size() - 4;
    EXPECT_EQ((std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) |
                  (std::size_t{frame[2]} << 8) | frame[3],
              n);
    EXPECT_GT(n, 0x012345u);
}

}  // namespace
}  // namespace zv
