// Fault texts for malformed JSON and the position suffix every decoding fault ends with.
// Internal to the decoder; only used on the error path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::json_syntax {

enum class Fault {
    Syntax,          // look at the text to say what was expected
    Incomplete,      // the text ended inside the value
    TooDeep,         // nesting beyond the depth limit
    BadSurrogate,    // a \u escape that is not a valid UTF-16 surrogate pair
    BadHexDigit,     // a \u escape with a non-hex digit
    MissingLowHalf,  // a high surrogate without the \u escape of its low half
    ExponentTooLarge,
    Other,
};

// What was wrong at `offset` of `body` (no position suffix).
std::string describe(std::string_view body, std::size_t offset, Fault fault);

// " at line L column C", both counted from 1; the column counts bytes.
std::string position(std::string_view body, std::size_t offset);

}  // namespace zv::json_syntax
