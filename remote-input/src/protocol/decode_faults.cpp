#include "protocol/decode_faults.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "protocol/request_decoder.h"

namespace zv::decode_faults {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
}

// A token the reader accepted ends in a digit (numbers) or is one of the three literals.
bool complete_token(std::string_view token, bool number) {
    if (number) return token.back() >= '0' && token.back() <= '9';
    return token == "true" || token == "false" || token == "null";
}

std::string found_at(std::string_view body, std::size_t offset) {
    if (offset >= body.size()) return "end of input";
    const auto c = static_cast<unsigned char>(body[offset]);
    char buf[16];
    if (c >= 0x21 && c < 0x7f) {
        std::snprintf(buf, sizeof buf, "'%c'", c);
    } else {
        std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
    }
    return buf;
}

// The fault lies inside the string that starts before `offset`.
std::string in_string(std::string_view body, std::size_t offset, std::size_t end) {
    if (offset > 0 && body[offset - 1] == '\\' && end == offset + 1) {
        return "invalid escape sequence in string";
    }
    if (offset >= 6 && body.substr(offset - 6, 2) == "\\u" && (body[offset - 4] | 0x20) == 'd' &&
        std::string_view("89abAB").find(body[offset - 3]) != std::string_view::npos) {
        return "expected the \\u escape of a low surrogate";
    }
    const auto bad = offset < body.size() ? static_cast<unsigned char>(body[offset]) : 0;
    if (bad < 0x20) return "control character in string (it must be escaped)";
    if (bad >= 0x80) return "invalid UTF-8 in string";
    return "invalid escape sequence in string";
}

enum class Expect { Value, FirstValue, KeyOrEnd, Key, Colon, CommaOrEnd };

std::string expected_at(std::string_view body, std::size_t offset, Expect expect,
                        const std::vector<char>& open) {
    const char c = offset < body.size() ? body[offset] : '\0';
    switch (expect) {
        case Expect::Value:
        case Expect::FirstValue:
            if (c == '-' || (c >= '0' && c <= '9')) return "invalid number";
            if (c >= 'a' && c <= 'z') return "invalid literal";
            return std::string(expect == Expect::FirstValue ? "expected a value or ']'"
                                                            : "expected a value") +
                   ", found " + found_at(body, offset);
        case Expect::KeyOrEnd:
            return "expected a member name or '}', found " + found_at(body, offset);
        case Expect::Key:
            return "expected a member name, found " + found_at(body, offset);
        case Expect::Colon:
            return "expected ':', found " + found_at(body, offset);
        case Expect::CommaOrEnd:
            if (open.empty()) return "trailing characters after the message";
            return std::string(open.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'") +
                   ", found " + found_at(body, offset);
    }
    return "syntax error";
}

// Where the reader stood when it stopped: re-scans the (already validated) text before the
// fault. Cheap enough for an error path and independent of the reader's internals.
std::string unexpected(std::string_view body, std::size_t offset) {
    std::vector<char> open;  // '{' or '['
    Expect expect = Expect::Value;
    std::size_t i = 0;
    while (i < offset && i < body.size()) {
        const char c = body[i];
        if (is_space(c)) {
            ++i;
        } else if (c == '"') {
            std::size_t j = i + 1;
            while (j < offset && body[j] != '"') j += body[j] == '\\' ? 2 : 1;
            if (j >= offset) return in_string(body, offset, j);
            i = j + 1;
            expect = expect == Expect::KeyOrEnd || expect == Expect::Key ? Expect::Colon
                                                                         : Expect::CommaOrEnd;
        } else if (c == '{' || c == '[') {
            open.push_back(c);
            expect = c == '{' ? Expect::KeyOrEnd : Expect::FirstValue;
            ++i;
        } else if (c == '}' || c == ']') {
            if (!open.empty()) open.pop_back();
            expect = Expect::CommaOrEnd;
            ++i;
        } else if (c == ':') {
            expect = Expect::Value;
            ++i;
        } else if (c == ',') {
            expect = !open.empty() && open.back() == '{' ? Expect::Key : Expect::Value;
            ++i;
        } else {
            std::size_t j = i;
            while (j < body.size() && is_token_char(body[j])) ++j;
            const bool number = c == '-' || (c >= '0' && c <= '9');
            if (j > offset || (j == offset && !complete_token(body.substr(i, j - i), number))) {
                return number ? "invalid number" : "invalid literal";
            }
            i = j;
            expect = Expect::CommaOrEnd;
        }
    }
    return expected_at(body, offset, expect, open);
}

std::string quoted(std::string_view text) {
    return "\"" + shown(text) + "\"";
}

std::string name_of(Field field) {
    return "\"" + std::string(request_schema::field_info(field).name) + "\"";
}

std::string quoted_list(std::span<const std::string_view> names) {
    std::string out;
    for (std::string_view name : names) {
        if (!out.empty()) out += ", ";
        out += '"';
        out += name;
        out += '"';
    }
    return out;
}

}  // namespace

std::string syntax(std::string_view body, std::size_t offset, Syntax fault) {
    switch (fault) {
        case Syntax::Unexpected:
            return unexpected(body, offset);
        case Syntax::Incomplete:
            if (std::all_of(body.begin(), body.end(), is_space)) {
                return "expected a JSON object or array, found end of input";
            }
            return "unexpected end of input";
        case Syntax::TooDeep:
            return "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        case Syntax::BadSurrogate:
            return "invalid UTF-16 surrogate in \\u escape";
        case Syntax::BadHexDigit:
            return "expected a hexadecimal digit in \\u escape";
        case Syntax::MissingLowHalf:
            return "expected the \\u escape of a low surrogate";
        case Syntax::ExponentTooLarge:
            return "number exponent too large";
        case Syntax::Other:
            break;
    }
    return "malformed JSON";
}

std::string position(std::string_view body, std::size_t offset) {
    offset = std::min(offset, body.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " +
           std::to_string(offset - line_start + 1);
}

std::string shown(std::string_view text) {
    constexpr std::size_t LIMIT = 40;
    if (text.size() <= LIMIT) return std::string(text);
    std::size_t cut = LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

std::string must_be(Field field, bool element) {
    if (element) return "elements of " + name_of(field) + " must be key names";
    return name_of(field) + " must be " + std::string(request_schema::field_info(field).expected);
}

std::string not_a_message(std::string_view found) {
    return "expected a JSON object or array, found " + std::string(found);
}

std::string type_not_first(std::string_view found) {
    return "the first element must be the message type, found " + std::string(found);
}

std::string type_not_a_string(std::string_view found) {
    return "\"type\" must be a string, found " + std::string(found);
}

std::string enum_member_not_null(Field field, std::string_view found) {
    return name_of(field) + ": the member of {\"<name>\": null} must be null, found " +
           std::string(found);
}

std::string wrong_kind(Field field, bool element, std::string_view found) {
    return must_be(field, element) + ", found " + std::string(found);
}

std::string number(std::string_view text) {
    return "the number " + shown(text);
}

std::string negative(Field field, std::string_view text) {
    return must_be(field) + ", found the negative number " + shown(text);
}

std::string not_an_integer(Field field, std::string_view text) {
    return must_be(field) + ", found " + shown(text) + " (integers take no fraction or exponent)";
}

std::string out_of_range(Field field, std::string_view text) {
    const auto& info = request_schema::field_info(field);
    const std::string_view width =
        info.kind == request_schema::Kind::F64 ? "a 64-bit float" : info.expected;
    return name_of(field) + " is out of range for " + std::string(width) + ": " + shown(text);
}

std::string unknown_value(Field field, std::string_view name) {
    return name_of(field) + " has unknown value " + quoted(name) + ", expected one of " +
           quoted_list(request_schema::enum_names(field));
}

std::string empty_enum_object(Field field, bool element) {
    return must_be(field, element) + ", found an empty object";
}

std::string enum_object_too_long(Field field, bool element) {
    return must_be(field, element) + ", found an object with more than one member";
}

std::string unknown_type(std::string_view name) {
    return "unknown message type " + quoted(name) + ", expected one of " +
           quoted_list(request_schema::type_names());
}

std::string duplicate(std::string_view name) {
    return "duplicate field " + quoted(name);
}

std::string missing_type() {
    return "missing field \"type\"";
}

std::string missing_field(Field field, const MessageInfo& message) {
    return "missing field " + name_of(field) + " in " + std::string(message.type);
}

std::string array_without_type() {
    return "expected the message type as the first element, found an empty array";
}

std::string array_length(const MessageInfo& message, std::size_t values, bool too_many) {
    std::string takes = std::to_string(message.required);
    if (message.count != message.required) takes += " or " + std::to_string(message.count);
    return std::string(message.type) + " in array form takes " + takes +
           " values after the type, found " + (too_many ? "more" : std::to_string(values));
}

std::string trailing_characters() {
    return "trailing characters after the message";
}

}  // namespace zv::decode_faults
