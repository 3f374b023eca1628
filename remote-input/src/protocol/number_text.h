// Decimal text of doubles for the wire and the display fingerprint. The texts are fixed byte
// for byte (shortest round trip, the choice between positional and exponent form, the exact
// digits of large whole numbers), and the conversion is our own on top of double-conversion
// because the C++ library's floating-point charconv is missing from the libc++ we ship with.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Shortest round-trip text in whichever of positional ("0.25", "1440") and exponent form
// ("1e+300", "5e-324") is shorter, positional on a tie. Whole numbers that take the positional
// form are written with their exact digits. NaN and infinities read "nan", "-nan", "inf", "-inf".
void append_shortest(std::string& out, double value);

// Shortest round-trip digits always in positional form; whole numbers with their exact digits
// (1e300 is written out in full, 309 characters).
void append_positional(std::string& out, double value);

enum class NumberParse {
    Ok,          // the correctly rounded value
    OutOfRange,  // the text names a number whose nearest double is infinite, or zero when it is not
    Invalid,     // not a decimal number from start to end
};

// Reads a decimal number ("-12.5e3"; no spaces, no hex, no "inf"/"nan") with correct rounding.
// On OutOfRange or Invalid `out` is left as it was.
NumberParse parse_number(std::string_view text, double& out);

}  // namespace zv
