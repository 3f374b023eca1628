#include "protocol/json_syntax.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "protocol/request_decoder.h"

namespace zv::json_syntax {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
}

// A token the parser accepted ends in a digit (numbers) or is one of the three literals.
bool complete_token(std::string_view token, bool number) {
    if (number) return token.back() >= '0' && token.back() <= '9';
    return token == "true" || token == "false" || token == "null";
}

std::string found(std::string_view body, std::size_t offset) {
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

// Where the parser stood when it stopped: re-scans the (already validated) text before the
// fault. Cheap enough for an error path and independent of the parser's internals.
std::string syntax_fault(std::string_view body, std::size_t offset) {
    enum class Expect { Value, FirstValue, KeyOrEnd, Key, Colon, CommaOrEnd };
    std::vector<char> open;  // '{' or '['
    Expect expect = Expect::Value;
    std::size_t i = 0;
    while (i < offset && i < body.size()) {
        const char c = body[i];
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < offset && body[j] != '"') j += body[j] == '\\' ? 2 : 1;
            if (j >= offset) {
                // The fault lies inside this string.
                if (offset > 0 && body[offset - 1] == '\\' && j == offset + 1) {
                    return "invalid escape sequence in string";
                }
                if (offset >= 6 && body.substr(offset - 6, 2) == "\\u" &&
                    (body[offset - 4] | 0x20) == 'd' &&
                    std::string_view("89abAB").find(body[offset - 3]) != std::string_view::npos) {
                    return "expected the \\u escape of a low surrogate";
                }
                const auto bad =
                    offset < body.size() ? static_cast<unsigned char>(body[offset]) : 0;
                if (bad < 0x20) return "control character in string (it must be escaped)";
                if (bad >= 0x80) return "invalid UTF-8 in string";
                return "invalid escape sequence in string";
            }
            i = j + 1;
            expect = expect == Expect::KeyOrEnd || expect == Expect::Key ? Expect::Colon
                                                                         : Expect::CommaOrEnd;
            continue;
        }
        if (c == '{' || c == '[') {
            open.push_back(c);
            expect = c == '{' ? Expect::KeyOrEnd : Expect::FirstValue;
            ++i;
            continue;
        }
        if (c == '}' || c == ']') {
            if (!open.empty()) open.pop_back();
            expect = Expect::CommaOrEnd;
            ++i;
            continue;
        }
        if (c == ':') {
            expect = Expect::Value;
            ++i;
            continue;
        }
        if (c == ',') {
            expect = !open.empty() && open.back() == '{' ? Expect::Key : Expect::Value;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < body.size() && is_token_char(body[j])) ++j;
        const bool number = c == '-' || (c >= '0' && c <= '9');
        if (j > offset || (j == offset && !complete_token(body.substr(i, j - i), number))) {
            return number ? "invalid number" : "invalid literal";
        }
        i = j;
        expect = Expect::CommaOrEnd;
    }

    const char c = offset < body.size() ? body[offset] : '\0';
    switch (expect) {
        case Expect::Value:
        case Expect::FirstValue:
            if (c == '-' || (c >= '0' && c <= '9')) return "invalid number";
            if (c >= 'a' && c <= 'z') return "invalid literal";
            return std::string(expect == Expect::FirstValue ? "expected a value or ']'"
                                                            : "expected a value") +
                   ", found " + found(body, offset);
        case Expect::KeyOrEnd:
            return "expected a member name or '}', found " + found(body, offset);
        case Expect::Key:
            return "expected a member name, found " + found(body, offset);
        case Expect::Colon:
            return "expected ':', found " + found(body, offset);
        case Expect::CommaOrEnd:
            if (open.empty()) return "trailing characters after the message";
            return std::string(open.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'") +
                   ", found " + found(body, offset);
    }
    return "syntax error";
}

}  // namespace

std::string describe(std::string_view body, std::size_t offset, Fault fault) {
    switch (fault) {
        case Fault::Syntax:
            return syntax_fault(body, offset);
        case Fault::Incomplete:
            if (std::all_of(body.begin(), body.end(), is_space)) {
                return "expected a JSON object or array, found end of input";
            }
            return "unexpected end of input";
        case Fault::TooDeep:
            return "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        case Fault::BadSurrogate:
            return "invalid UTF-16 surrogate in \\u escape";
        case Fault::BadHexDigit:
            return "expected a hexadecimal digit in \\u escape";
        case Fault::MissingLowHalf:
            return "expected the \\u escape of a low surrogate";
        case Fault::ExponentTooLarge:
            return "number exponent too large";
        case Fault::Other:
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

}  // namespace zv::json_syntax
