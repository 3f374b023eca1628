// Our number texts against the C++ library's floating-point charconv, which we used before and
// which defines the bytes the helper has always written and the values it has always read. Only
// libstdc++ has both directions, so the comparison is built there alone.
#include <version>

#if defined(__GLIBCXX__) && defined(__cpp_lib_to_chars)

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "protocol/number_text.h"

#ifndef ZV_NUMBER_COMPARISON_COUNT
#define ZV_NUMBER_COMPARISON_COUNT 10000000
#endif

namespace zv {
namespace {

std::string library_text(double v, std::chars_format format, bool general) {
    char buf[400];
    const auto r = general ? std::to_chars(buf, buf + sizeof buf, v)
                           : std::to_chars(buf, buf + sizeof buf, v, format);
    return std::string(buf, r.ptr);
}

struct Read {
    NumberParse result;
    std::uint64_t bits;
    bool operator==(const Read&) const = default;
};

Read library_read(const std::string& text) {
    double v = 42;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) return {NumberParse::OutOfRange, 0};
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return {NumberParse::Invalid, 0};
    return {NumberParse::Ok, std::bit_cast<std::uint64_t>(v)};
}

Read our_read(const std::string& text) {
    double v = 42;
    const NumberParse result = parse_number(text, v);
    return {result, result == NumberParse::Ok ? std::bit_cast<std::uint64_t>(v) : 0};
}

class Comparison {
public:
    // Every text written and read back, and the positional form where it is cheap enough to
    // check each time (the exact digits of huge and tiny values cost a bignum each).
    void value(double v, bool positional) {
        std::string ours;
        append_shortest(ours, v);
        const std::string theirs = library_text(v, std::chars_format::general, true);
        if (ours != theirs) fail("shortest", v, ours, theirs);
        if (std::isfinite(v)) text(theirs);
        if (positional) {
            std::string ours_fixed;
            append_positional(ours_fixed, v);
            const std::string theirs_fixed = library_text(v, std::chars_format::fixed, false);
            if (ours_fixed != theirs_fixed) fail("positional", v, ours_fixed, theirs_fixed);
        }
        ++values_;
    }

    void text(const std::string& t) {
        const Read ours = our_read(t);
        const Read theirs = library_read(t);
        if (!(ours == theirs)) {
            fail("read", 0, t + " -> " + std::to_string(static_cast<int>(ours.result)) + "/" +
                                std::to_string(ours.bits),
                 std::to_string(static_cast<int>(theirs.result)) + "/" +
                     std::to_string(theirs.bits));
        }
        ++texts_;
    }

    std::uint64_t values() const { return values_; }
    std::uint64_t texts() const { return texts_; }
    int failures() const { return failures_; }

private:
    void fail(const char* what, double v, const std::string& ours, const std::string& theirs) {
        if (++failures_ <= 20) {
            ADD_FAILURE() << what << " of " << std::hexfloat << v << ": ours " << ours
                          << ", library " << theirs;
        }
    }

    std::uint64_t values_ = 0;
    std::uint64_t texts_ = 0;
    int failures_ = 0;
};

struct Random {
    std::uint64_t state = 0x2545F4914F6CDD1Du;
    std::uint64_t next() {  // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Du;
    }
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
};

std::vector<double> edge_values() {
    using Limits = std::numeric_limits<double>;
    std::vector<double> out = {0.0,
                               -0.0,
                               Limits::denorm_min(),
                               Limits::min(),
                               std::nextafter(Limits::min(), 0.0),
                               Limits::max(),
                               Limits::epsilon(),
                               1e308,
                               1e-308,
                               1e22,
                               1e23,
                               9007199254740992.0,
                               9007199254740993.0,
                               0.1,
                               0.2,
                               0.3,
                               1.0 / 3,
                               2.0 / 3,
                               5e-324,
                               1e-323,
                               2.2250738585072011e-308,
                               4.9406564584124654e-324,
                               1.7976931348623157e308,
                               123456789012345680000.0};
    for (int e = -325; e <= 309; ++e) out.push_back(std::pow(10.0, e));
    for (int e = -1074; e <= 1023; ++e) out.push_back(std::ldexp(1.0, e));
    for (int i = 0; i <= 10000; ++i) out.push_back(i);
    for (int i = 0; i <= 2000; ++i) out.push_back(i / 100.0);
    const std::size_t base = out.size();
    for (std::size_t i = 0; i < base; ++i) {
        const double v = out[i];
        out.push_back(-v);
        out.push_back(std::nextafter(v, Limits::infinity()));
        out.push_back(std::nextafter(v, -Limits::infinity()));
    }
    return out;
}

// Text halfway between two neighbouring doubles, and a hair either side of it: the hardest
// reads. long double holds the midpoint exactly; its decimal expansion is printed in full.
void halfway_texts(Comparison& c, double v) {
    const double up = std::nextafter(v, std::numeric_limits<double>::infinity());
    if (!std::isfinite(v) || !std::isfinite(up)) return;
    const long double mid = (static_cast<long double>(v) + up) / 2;
    char buf[1200];
    const int n = std::snprintf(buf, sizeof buf, "%.800Le", mid);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return;
    std::string text(buf, static_cast<std::size_t>(n));
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const std::string exponent = text.substr(e);
    while (mantissa.back() == '0') mantissa.pop_back();
    c.text(mantissa + exponent);
    c.text(mantissa + "1" + exponent);  // above the midpoint
    std::string below = mantissa;       // below it: the last digit less one, then nines
    std::size_t i = below.size() - 1;
    while (below[i] == '0' || below[i] == '.') --i;
    --below[i];
    c.text(below + "9999" + exponent);
}

TEST(NumberTextComparison, EveryTextAndValueMatchesTheLibrary) {
    Comparison c;
    Random random;
    for (const double v : edge_values()) {
        c.value(v, true);
        halfway_texts(c, v);
    }
    const std::uint64_t total = ZV_NUMBER_COMPARISON_COUNT;
    while (c.values() < total && c.failures() == 0) {
        const std::uint64_t bits = random.next();
        switch (bits & 7) {
            case 0:
            case 1:
            case 2: {  // any double at all
                const double v = std::bit_cast<double>(random.next());
                if (!std::isnan(v)) c.value(v, std::fabs(v) < 1e30 && std::fabs(v) > 1e-30);
                break;
            }
            case 3: {  // screen coordinates and fractions of a display
                const double v = static_cast<double>(random.below(1u << 24)) / (1u << random.below(24));
                c.value((bits >> 8) & 1 ? -v : v, true);
                break;
            }
            case 4: {  // subnormals
                const double v = std::bit_cast<double>(random.next() & 0x800FFFFFFFFFFFFFu);
                c.value(v, false);
                break;
            }
            case 5: {  // whole numbers around and above 2^53, exact digits in positional form
                const double v = std::ldexp(static_cast<double>(random.next() >> 11),
                                            static_cast<int>(random.below(80)));
                c.value(v, true);
                break;
            }
            case 6: {  // texts of 1 to 25 digits with any exponent
                std::string t = (bits >> 8) & 1 ? "-" : "";
                const std::uint64_t digits = 1 + random.below(25);
                const std::uint64_t point = random.below(digits + 1);
                for (std::uint64_t d = 0; d < digits; ++d) {
                    if (d == point) t += d == 0 ? "0." : ".";
                    t += static_cast<char>('0' + random.below(10));
                }
                t += "e" + std::to_string(static_cast<int>(random.below(700)) - 350);
                c.text(t);
                c.value(std::bit_cast<double>(random.next() & 0x3FFFFFFFFFFFFFFFu), false);
                break;
            }
            default: {  // the hardest reads, on moderate values
                const double v = std::ldexp(static_cast<double>(random.next() >> 11),
                                            static_cast<int>(random.below(200)) - 150);
                c.value(v, false);
                if (random.below(16) == 0) halfway_texts(c, v);
                break;
            }
        }
    }
    EXPECT_EQ(c.failures(), 0);
    EXPECT_GE(c.values(), total);
    std::printf("compared %llu values and %llu texts\n",
                static_cast<unsigned long long>(c.values()),
                static_cast<unsigned long long>(c.texts()));
}

}  // namespace
}  // namespace zv

#endif
