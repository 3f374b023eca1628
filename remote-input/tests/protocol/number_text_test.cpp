#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "protocol/number_text.h"

namespace zv {
namespace {

std::string shortest(double v) {
    std::string out;
    append_shortest(out, v);
    return out;
}

std::string positional(double v) {
    std::string out;
    append_positional(out, v);
    return out;
}

TEST(NumberText, WritesShortestTextInTheShorterForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1440, "1440"},
        {0.25, "0.25"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {10000, "10000"},        // fixed and exponent form equally long: fixed
        {100000, "1e+05"},
        {0.001, "0.001"},
        {0.0001, "1e-04"},
        {123456, "123456"},
        {1e22, "1e+22"},
        {1e300, "1e+300"},
        {-1e-300, "-1e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {9007199254740993.0, "9007199254740992"},
        // Whole numbers in positional form carry their exact digits, not the shortest ones.
        {1.2345678901234567e17, "123456789012345664"},
        {123456789012345680000.0, "123456789012345683968"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortest(c.value), c.text) << c.text;
}

TEST(NumberText, WritesPositionalTextWithExactWholeDigits) {
    EXPECT_EQ(positional(800), "800");
    EXPECT_EQ(positional(-0.0), "-0");
    EXPECT_EQ(positional(1.5), "1.5");
    EXPECT_EQ(positional(1e-5), "0.00001");
    EXPECT_EQ(positional(1e23), "99999999999999991611392");
    const std::string tiny = positional(5e-324);
    EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
    const std::string huge = positional(1e300);
    EXPECT_EQ(huge.size(), 301u);
    EXPECT_EQ(huge.substr(0, 24), "100000000000000005250476");
    EXPECT_EQ(positional(-1.7976931348623157e308).size(), 310u);
}

TEST(NumberText, ParsesCorrectlyRoundedOrSaysWhy) {
    struct Case {
        const char* text;
        NumberParse result;
        double value;  // when Ok
    };
    const Case cases[] = {
        {"0", NumberParse::Ok, 0.0},
        {"-0.0", NumberParse::Ok, -0.0},
        {"1440", NumberParse::Ok, 1440},
        {"0.1", NumberParse::Ok, 0.1},
        {"-12.5e3", NumberParse::Ok, -12500},
        {"1E2", NumberParse::Ok, 100},
        {"4.9e-324", NumberParse::Ok, 5e-324},
        {"3e-324", NumberParse::Ok, 5e-324},
        {"2.4703282292062328e-324", NumberParse::Ok, 5e-324},
        {"1.7976931348623158e308", NumberParse::Ok, 1.7976931348623157e308},
        // Halfway between 1 and the next double: ties go to the even one.
        {"1.00000000000000011102230246251565404236316680908203125", NumberParse::Ok, 1.0},
        {"1.000000000000000111022302462515654042363166809082031251", NumberParse::Ok,
         1.0000000000000002},
        {"2e-324", NumberParse::OutOfRange, 0},
        {"-1e-400", NumberParse::OutOfRange, 0},
        {"1e309", NumberParse::OutOfRange, 0},
        {"1.7976931348623159e308", NumberParse::OutOfRange, 0},
        {"0e999", NumberParse::Ok, 0.0},
        {"", NumberParse::Invalid, 0},
        {"-", NumberParse::Invalid, 0},
        {"+1", NumberParse::Invalid, 0},
        {"1e", NumberParse::Invalid, 0},
        {"1x", NumberParse::Invalid, 0},
        {" 1", NumberParse::Invalid, 0},
        {"inf", NumberParse::Invalid, 0},
        {"nan", NumberParse::Invalid, 0},
        {"0x10", NumberParse::Invalid, 0},
    };
    for (const Case& c : cases) {
        double out = 42;
        EXPECT_EQ(parse_number(c.text, out), c.result) << c.text;
        if (c.result == NumberParse::Ok) {
            EXPECT_EQ(std::memcmp(&out, &c.value, sizeof out), 0) << c.text;
        } else {
            EXPECT_EQ(out, 42) << c.text << " must leave the value alone";
        }
    }
}

}  // namespace
}  // namespace zv
