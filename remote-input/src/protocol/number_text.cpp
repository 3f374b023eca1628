#include "protocol/number_text.h"

#include <double-conversion/double-to-string.h>
#include <double-conversion/string-to-double.h>

#include <climits>
#include <cmath>

namespace zv {
namespace {

using double_conversion::DoubleToStringConverter;
using double_conversion::StringToDoubleConverter;

// Decimal digits d1 d2 ... dn with the value 0.d1d2...dn x 10^point.
struct Digits {
    char text[330];  // the exact digits of the largest whole double (309) and a terminator
    int length = 0;
    int point = 0;
    bool negative = false;
};

Digits shortest_digits(double value) {
    Digits d;
    DoubleToStringConverter::DoubleToAscii(value, DoubleToStringConverter::SHORTEST, 0, d.text,
                                           sizeof d.text, &d.negative, &d.length, &d.point);
    return d;
}

// The exact digits of a whole number (the shortest digits may end in zeros the value has not).
Digits exact_whole_digits(double value) {
    Digits d;
    DoubleToStringConverter::DoubleToAscii(value, DoubleToStringConverter::FIXED, 0, d.text,
                                           sizeof d.text, &d.negative, &d.length, &d.point);
    return d;
}

bool append_special(std::string& out, double value) {
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return true;
    }
    return false;
}

// Positional form of shortest digits `d` of `value`.
void append_fixed(std::string& out, double value, const Digits& d) {
    if (d.negative) out += '-';
    if (d.point >= d.length) {
        const Digits exact = exact_whole_digits(value);
        out.append(exact.text, static_cast<std::size_t>(exact.length));
        out.append(static_cast<std::size_t>(exact.point - exact.length), '0');
    } else if (d.point > 0) {
        out.append(d.text, static_cast<std::size_t>(d.point));
        out += '.';
        out.append(d.text + d.point, static_cast<std::size_t>(d.length - d.point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out.append(d.text, static_cast<std::size_t>(d.length));
    }
}

// Exponent form: one digit before the point and an exponent of at least two digits.
void append_scientific(std::string& out, const Digits& d) {
    if (d.negative) out += '-';
    out += d.text[0];
    if (d.length > 1) {
        out += '.';
        out.append(d.text + 1, static_cast<std::size_t>(d.length - 1));
    }
    int exponent = d.point - 1;
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    if (exponent < 0) exponent = -exponent;
    if (exponent < 10) out += '0';
    out += std::to_string(exponent);
}

int fixed_length(const Digits& d) {
    if (d.point >= d.length) return d.point;
    if (d.point > 0) return d.length + 1;
    return 2 - d.point + d.length;
}

int scientific_length(const Digits& d) {
    const int exponent = d.point - 1;
    const int exponent_digits = exponent >= 100 || exponent <= -100 ? 3 : 2;
    return d.length + (d.length > 1 ? 1 : 0) + 2 + exponent_digits;
}

bool is_decimal_number(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

bool has_nonzero_digit_before_exponent(std::string_view text) {
    for (const char c : text) {
        if (c == 'e' || c == 'E') return false;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

}  // namespace

void append_shortest(std::string& out, double value) {
    if (append_special(out, value)) return;
    const Digits d = shortest_digits(value);
    if (fixed_length(d) <= scientific_length(d)) {
        append_fixed(out, value, d);
    } else {
        append_scientific(out, d);
    }
}

void append_positional(std::string& out, double value) {
    if (append_special(out, value)) return;
    append_fixed(out, value, shortest_digits(value));
}

NumberParse parse_number(std::string_view text, double& out) {
    if (!is_decimal_number(text) || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return NumberParse::Invalid;
    }
    const StringToDoubleConverter converter(StringToDoubleConverter::NO_FLAGS, 0.0, 0.0, nullptr,
                                            nullptr);
    int used = 0;
    const double value =
        converter.StringToDouble(text.data(), static_cast<int>(text.size()), &used);
    if (static_cast<std::size_t>(used) != text.size()) return NumberParse::Invalid;
    if (std::isinf(value)) return NumberParse::OutOfRange;
    if (value == 0 && has_nonzero_digit_before_exponent(text)) return NumberParse::OutOfRange;
    out = value;
    return NumberParse::Ok;
}

}  // namespace zv
