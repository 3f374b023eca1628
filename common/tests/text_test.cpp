#include <gtest/gtest.h>

#include <cerrno>

#include "zv/log_escape.h"
#include "zv/os_error.h"
#include "zv/utf8.h"

namespace {

TEST(LogEscape, ControlCharactersBecomeEscapesAndTheRestStays) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain id-42", "plain id-42"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("x\0y", 3), "x\\u0000y"},
        {"\x1b[31m\x7f", "\\u001b[31m\\u007f"},
        {"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80",
         "h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80"},
        {"\x80\xff", "\x80\xff"},  // bytes that are not UTF-8 are not ours to judge
        {"id\n1734512345678 [INFO] forged", "id\\n1734512345678 [INFO] forged"},
        // The Unicode line breaks and the C1 controls; their neighbours stay.
        {"a\u2028b\u2029c\u0085d", "a\\u2028b\\u2029c\\u0085d"},
        {"\u0080\u009f\u00a0\u2027\u202a", "\\u0080\\u009f\u00a0\u2027\u202a"},
        {"cut \xe2\x80", "cut \xe2\x80"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::escape_control(c.in), c.out) << c.in;
}

TEST(OsError, DescriptionAndCode) {
    EXPECT_EQ(zv::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(zv::os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    const struct {
        std::string in;
        bool valid;
    } cases[] = {
        {"", true},
        {"ascii", true},
        {"\xc3\xa9\xe4\xb8\x96\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe4\xb8", false},          // cut short
        {"\x80", false},              // lone continuation
        {"\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::utf8_valid(c.in), c.valid) << c.in;
}

TEST(Utf8, DecodeGivesCodePointAndLength) {
    const std::string s = "a\xc3\xa9\xf0\x9f\x98\x80";
    char32_t cp = 0;
    EXPECT_EQ(zv::utf8_decode(s, 0, cp), 1u);
    EXPECT_EQ(cp, U'a');
    EXPECT_EQ(zv::utf8_decode(s, 1, cp), 2u);
    EXPECT_EQ(cp, U'\u00e9');
    EXPECT_EQ(zv::utf8_decode(s, 3, cp), 4u);
    EXPECT_EQ(cp, U'\U0001F600');
    EXPECT_EQ(zv::utf8_decode(s, 4, cp), 0u);  // inside a sequence
    EXPECT_EQ(zv::utf8_decode(s, 7, cp), 0u);  // at the end
}

}  // namespace
