// Every text a refused request is answered with, in one place. Each names what was wrong; the
// decoder appends position() to it. Internal to the decoder; only used on the error path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/request_schema.h"

namespace zv::decode_faults {

using request_schema::Field;
using request_schema::MessageInfo;

// What the JSON reader refused.
enum class Syntax {
    Unexpected,      // look at the text to say what was expected
    Incomplete,      // the text ended inside the value
    TooDeep,         // nesting beyond the depth limit
    BadSurrogate,    // a \u escape that is not a valid UTF-16 surrogate pair
    BadHexDigit,     // a \u escape with a non-hex digit
    MissingLowHalf,  // a high surrogate without the \u escape of its low half
    ExponentTooLarge,
    Other,
};

// What was wrong at `offset` of `body`.
std::string syntax(std::string_view body, std::size_t offset, Syntax fault);

// " at line L column C", both counted from 1; the column counts bytes.
std::string position(std::string_view body, std::size_t offset);

// A value as shown in a fault: long ones are cut (between characters) so that a hostile frame
// cannot make the text huge.
std::string shown(std::string_view text);

// "\"seq\" must be an unsigned 32-bit integer"; for the elements of a key list,
// "elements of \"pressed_keys\" must be key names".
std::string must_be(Field field, bool element = false);

// Values of the wrong JSON kind; `found` says what came ("a string", "the number 5", ...).
std::string not_a_message(std::string_view found);
std::string type_not_first(std::string_view found);
std::string type_not_a_string(std::string_view found);
std::string enum_member_not_null(Field field, std::string_view found);
std::string wrong_kind(Field field, bool element, std::string_view found);
std::string number(std::string_view text);  // "the number <text>", for `found`

// Values of the right kind that are refused.
std::string negative(Field field, std::string_view text);
std::string not_an_integer(Field field, std::string_view text);
std::string out_of_range(Field field, std::string_view text);
std::string unknown_value(Field field, std::string_view name);
std::string empty_enum_object(Field field, bool element);
std::string enum_object_too_long(Field field, bool element);
std::string unknown_type(std::string_view name);

// The members or elements of the message as a whole.
std::string duplicate(std::string_view name);
std::string missing_type();
std::string missing_field(Field field, const MessageInfo& message);
std::string array_without_type();
std::string array_length(const MessageInfo& message, std::size_t values, bool too_many);
std::string trailing_characters();

}  // namespace zv::decode_faults
