#include "protocol/json_flat.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "protocol/json_schema.h"

namespace zv::json_flat {
namespace {

using json_schema::bit;
using json_schema::Field;
using json_schema::Kind;

// Longer bodies are no input request; the general parser scans long texts faster.
constexpr std::size_t MAX_BODY = 256;
constexpr std::size_t MAX_MEMBERS = 8;
// A 256-byte body holds fewer key names than this.
constexpr std::size_t MAX_KEYS = 64;

enum class Token : std::uint8_t { String, Integer, Fraction, True, False, Null, KeyList };

// A piece of the body. Trivial, like the structs below: the scanner fills them in before
// use, so the member table costs nothing to set up.
struct Span {
    const char* data;
    std::size_t size;
    std::string_view view() const { return {data, size}; }
};

struct Value {
    Token token;
    bool negative;            // numbers
    Span text;                // a string's contents
    std::uint64_t magnitude;  // integers
    double real;              // fractions, converted exactly
    std::uint8_t first_key;   // key lists: a run of the decoded keys
    std::uint8_t key_count;
};

// The keys of every key list in the body, in order.
struct KeyRun {
    std::array<Key, MAX_KEYS> keys;
    std::size_t count = 0;
};

struct Member {
    Span key;
    Value value;
};

class Scanner {
public:
    Scanner(std::string_view body, KeyRun& keys)
        : p_(body.data()), end_(body.data() + body.size()), keys_(keys) {}

    // The members of a flat compact object spanning the whole body; false for anything else.
    bool members(std::array<Member, MAX_MEMBERS>& out, std::size_t& count) {
        count = 0;
        if (!take('{')) return false;
        if (!take('}')) {
            do {
                if (count == MAX_MEMBERS) return false;
                Member& m = out[count++];
                if (!string(m.key) || !take(':') || !value(m.value)) return false;
            } while (take(','));
            if (!take('}')) return false;
        }
        return p_ == end_;
    }

private:
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // Byte classes inside a string: printable ASCII but the two below is taken as it is.
    enum : std::uint8_t { PLAIN, QUOTE, REFUSED };
    static constexpr std::array<std::uint8_t, 256> CLASSES = [] {
        std::array<std::uint8_t, 256> classes{};
        for (std::size_t c = 0; c < classes.size(); ++c) {
            classes[c] = c < 0x20 || c > 0x7E || c == '\\' ? REFUSED : c == '"' ? QUOTE : PLAIN;
        }
        return classes;
    }();

    bool string(Span& out) {
        if (!take('"')) return false;
        const char* const start = p_;
        while (p_ != end_ && CLASSES[static_cast<unsigned char>(*p_)] == PLAIN) ++p_;
        if (p_ == end_ || *p_ != '"') return false;
        out = {start, static_cast<std::size_t>(p_ - start)};
        ++p_;
        return true;
    }

    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        return true;
    }

    bool value(Value& v) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '"':
                v.token = Token::String;
                return string(v.text);
            case 't':
                v.token = Token::True;
                return word("true");
            case 'f':
                v.token = Token::False;
                return word("false");
            case 'n':
                v.token = Token::Null;
                return word("null");
            case '[':
                v.token = Token::KeyList;
                return key_list(v);
            default:
                return number(v);
        }
    }

    // An array of plain key names; any other element is left to the parser.
    bool key_list(Value& v) {
        ++p_;
        v.first_key = static_cast<std::uint8_t>(keys_.count);
        v.key_count = 0;
        if (take(']')) return true;
        do {
            Span name;
            if (!string(name) || keys_.count == MAX_KEYS) return false;
            const int key = json_schema::key_by_name(name.view());
            if (key < 0) return false;
            keys_.keys[keys_.count++] = static_cast<Key>(key);
            ++v.key_count;
        } while (take(','));
        return take(']');
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // JSON's number grammar without exponents; "-0" and longer forms are left to the parser.
    bool number(Value& v) {
        static constexpr double POWERS[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        v.negative = take('-');
        const char* const whole = p_;
        std::uint64_t mantissa = 0;
        for (; p_ != end_ && digit(*p_); ++p_) {
            if (p_ - whole == 18) return false;
            mantissa = mantissa * 10 + static_cast<unsigned>(*p_ - '0');
        }
        const std::ptrdiff_t whole_digits = p_ - whole;
        if (whole_digits == 0 || (whole_digits > 1 && *whole == '0')) return false;
        if (p_ == end_ || *p_ != '.') {
            if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) return false;
            if (v.negative && mantissa == 0) return false;
            v.token = Token::Integer;
            v.magnitude = mantissa;
            return true;
        }
        ++p_;
        const char* const fraction = p_;
        for (; p_ != end_ && digit(*p_); ++p_) {
            // At most 15 digits in all, so that the mantissa and the power of ten stay exact
            // (and the power is in the table); the whole part alone may already have more.
            if (whole_digits + (p_ - fraction) >= 15) return false;
            mantissa = mantissa * 10 + static_cast<unsigned>(*p_ - '0');
        }
        const std::ptrdiff_t places = p_ - fraction;
        if (places == 0 || (p_ != end_ && (*p_ == 'e' || *p_ == 'E'))) return false;
        // Both operands are exact doubles, so the quotient is the correctly rounded value.
        const double magnitude = static_cast<double>(mantissa) / POWERS[places];
        v.token = Token::Fraction;
        v.real = v.negative ? -magnitude : magnitude;
        return true;
    }

    const char* p_;
    const char* const end_;
    KeyRun& keys_;
};

// Storage like the general decoder's: integers (and enum values, booleans) by slot, reals by
// slot, strings by slot.
struct Slots {
    std::uint64_t integer[json_schema::INTEGER_SLOTS] = {};
    double real[2] = {};
    std::string_view text[json_schema::STRING_SLOTS];
    const Value* key_list = nullptr;
};

bool store(Field field, const Value& v, Slots& slots) {
    const json_schema::FieldInfo& info = json_schema::field_info(field);
    switch (info.kind) {
        case Kind::U32:
        case Kind::U64:
            if (v.token != Token::Integer || v.negative) return false;
            if (info.kind == Kind::U32 && v.magnitude > std::numeric_limits<std::uint32_t>::max())
                return false;
            slots.integer[info.slot] = v.magnitude;
            return true;
        case Kind::I32: {
            if (v.token != Token::Integer || v.magnitude > 2147483647u) return false;
            const auto value = static_cast<std::int64_t>(v.magnitude);
            slots.integer[info.slot] = static_cast<std::uint64_t>(v.negative ? -value : value);
            return true;
        }
        case Kind::F64:
            if (v.token == Token::Fraction) {
                slots.real[info.slot] = v.real;
                return true;
            }
            if (v.token != Token::Integer) return false;
            slots.real[info.slot] =
                v.negative ? -static_cast<double>(v.magnitude) : static_cast<double>(v.magnitude);
            return true;
        case Kind::Bool:
            if (v.token != Token::True && v.token != Token::False) return false;
            slots.integer[info.slot] = v.token == Token::True ? 1 : 0;
            return true;
        case Kind::String:
            if (v.token != Token::String) return false;
            slots.text[info.slot] = v.text.view();
            return true;
        case Kind::Enum: {
            if (v.token != Token::String) return false;
            const int value = json_schema::enum_value(field, v.text.view());
            if (value < 0) return false;
            slots.integer[info.slot] = static_cast<std::uint64_t>(value);
            return true;
        }
        case Kind::KeyList:
            if (v.token != Token::KeyList) return false;
            slots.key_list = &v;
            return true;
    }
    return false;
}

}  // namespace

bool decode(std::string_view body, Inbound& out) {
    if (body.size() > MAX_BODY) return false;
    std::array<Member, MAX_MEMBERS> members;
    std::size_t count = 0;
    KeyRun keys;
    if (!Scanner(body, keys).members(members, count)) return false;

    int message = -1;
    for (std::size_t i = 0; i < count; ++i) {
        if (members[i].key.view() != "type") continue;
        if (message >= 0 || members[i].value.token != Token::String) return false;
        message = json_schema::message_by_type(members[i].value.text.view());
        if (message < 0) return false;
    }
    if (message < 0) return false;
    const json_schema::MessageInfo& info = json_schema::MESSAGES[static_cast<std::size_t>(message)];

    Slots slots;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int found = json_schema::field_by_name(members[i].key.view());
        if (found == json_schema::TYPE_MEMBER) continue;
        if (found < 0) return false;
        const auto field = static_cast<Field>(found);
        if (!(info.mask & bit(field)) || (seen & bit(field))) return false;
        seen |= bit(field);
        if (!store(field, members[i].value, slots)) return false;
    }
    for (std::size_t i = 0; i < info.required; ++i) {
        if (!(seen & bit(info.fields[i]))) return false;
    }

    const auto u32 = [&](Field f) {
        return static_cast<std::uint32_t>(slots.integer[json_schema::field_info(f).slot]);
    };
    const auto text = [&](Field f) {
        return std::string(slots.text[json_schema::field_info(f).slot]);
    };
    const std::uint32_t seq = u32(Field::Seq);
    const double x = slots.real[0];
    const double y = slots.real[1];
    const std::uint32_t mods = u32(Field::Mods);
    switch (message) {
        case 0:
            out = inbound::Hello{seq, u32(Field::Proto), text(Field::HelperVersion),
                                 text(Field::Platform)};
            return true;
        case 1:
            out = inbound::SessionStart{
                seq, text(Field::SessionId), text(Field::Token),
                slots.integer[json_schema::field_info(Field::DisplayId).slot],
                !(seen & bit(Field::LockInput)) || u32(Field::LockInput) != 0};
            return true;
        case 2:
            out = inbound::SessionHeartbeat{seq, text(Field::Token)};
            return true;
        case 3:
            out = inbound::SessionEnd{seq, text(Field::Token)};
            return true;
        case 4:
            out = inbound::MouseMove{seq, x, y, mods};
            return true;
        case 5:
            out = inbound::MouseButton{seq,
                                       static_cast<zv::MouseButton>(u32(Field::Button)),
                                       static_cast<ButtonAction>(u32(Field::Action)),
                                       x,
                                       y,
                                       mods};
            return true;
        case 6:
            out = inbound::Wheel{seq,
                                 static_cast<WheelDirection>(u32(Field::Direction)),
                                 static_cast<std::int32_t>(u32(Field::Notches)),
                                 x,
                                 y,
                                 mods};
            return true;
        case 7:
            out = inbound::KeyDown{seq, static_cast<Key>(u32(Field::Key)), mods};
            return true;
        case 8:
            out = inbound::KeyUp{seq, static_cast<Key>(u32(Field::Key)), mods};
            return true;
        case 9:
            out = inbound::Text{seq, text(Field::Chars)};
            return true;
        case 10: {
            const Value& list = *slots.key_list;
            const Key* first = keys.keys.data() + list.first_key;
            out = inbound::StateSync{seq, std::vector<Key>(first, first + list.key_count), mods};
            return true;
        }
        default:
            return false;
    }
}

}  // namespace zv::json_flat
