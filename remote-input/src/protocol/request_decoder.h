// Strict decoding of one request from its JSON text. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/messages.h"

namespace zv {

// A decoding fault: names what was wrong (the unknown type with the accepted names, the missing
// or duplicated member, the expected kind of a wrong value, the syntax expected), then
// " at line L column C", both counted from 1, the column in bytes.
struct DecodeError {
    std::string text;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Nesting deeper than this is refused, also inside skipped members, so that hostile input
// cannot exhaust the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Decodes one request from one JSON text (object or array form; whitespace only around it).
// The message owns copies of its strings; `body` may be released afterwards.
std::variant<Inbound, DecodeError> decode_inbound(std::string_view body);

}  // namespace zv
