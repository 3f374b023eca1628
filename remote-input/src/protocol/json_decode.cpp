// Strict request decoding: Boost.JSON's push parser checks the syntax (UTF-8, nesting limit,
// a single value) and drives a typed handler that writes each member straight into its slot,
// so no generic JSON tree is ever built.
#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "protocol/json_flat.h"
#include "protocol/json_schema.h"
#include "protocol/json_syntax.h"
#include "protocol/request_decoder.h"

namespace zv {
namespace {

namespace json = boost::json;
using json_schema::bit;
using json_schema::Field;
using json_schema::Kind;
using json_schema::MessageInfo;

// Any failure code will do: the handler's own text says what was wrong.
constexpr json::error HANDLER_FAULT = json::error::input_error;

constexpr std::size_t NO_MESSAGE = json_schema::MESSAGE_COUNT;

// Long values are cut in fault texts so that a hostile frame cannot make them huge; the cut
// falls between characters, since the text goes back to the host as a JSON string.
std::string shown(std::string_view text) {
    constexpr std::size_t LIMIT = 40;
    if (text.size() <= LIMIT) return std::string(text);
    std::size_t cut = LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

std::string quoted(std::string_view text) {
    return "\"" + shown(text) + "\"";
}

// Everything one decode produces, by storage class (FieldInfo::slot). Members seen before
// "type" are kept here too and checked against the message once its type is known. Left
// uninitialised: a slot is read only for a field that was present (and so stored) or that
// takes its default, which the end of the message stores.
struct Slots {
    std::uint64_t integer[json_schema::INTEGER_SLOTS];  // U32, U64, I32 (two's complement),
                                                        // Bool, Enum
    double real[2];                                     // X, Y
    // A string value: a view of the body when the parser handed it over in one unescaped piece
    // (the common case, copied only into the message), else (bit of in_arena set) a range of
    // the handler's arena.
    struct Text {
        const char* data;
        std::size_t size;
        std::size_t arena_at;
    };
    Text text[json_schema::STRING_SLOTS];
    std::uint8_t in_arena = 0;
    std::vector<Key> keys;  // PressedKeys
};

// Whether the parser's own conversion of a number text is the correctly rounded one. It
// computes m * 10^e or m / 10^-e from the digits m and the decimal exponent e, which is exact to
// the last bit while m and 10^|e| are exact doubles: m below 2^53, |e| at most 22. A text of at
// most 16 characters that reaches on_double has at most 15 digits (it holds '.' or 'e'), so m
// is below 10^15; then e > 22 would make the value at least 1e23 and e < -22 at most 1e-8, so a
// magnitude between 1e-7 and 1e21 proves e in range. Zero is left to the exact conversion
// (0e400 comes out as NaN).
inline bool parser_is_exact(json::string_view text, double value) {
    const double magnitude = std::fabs(value);
    return text.size() <= 16 && magnitude >= 1e-7 && magnitude <= 1e21;
}

// Exact conversion of a JSON number's text. Up to 15 significant digits and a decimal
// exponent within 22, the value is one correctly rounded product or quotient of two exact
// doubles; everything else goes to std::from_chars. Returns false when out of range.
bool exact_double(std::string_view text, double approx, double& out) {
    static constexpr double POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = *p == '-';  // the parser never hands over an empty number
    p += negative;
    // All digits count, leading zeros too: that only sends a few more texts the slow way. The
    // mantissa may wrap for long texts; it is used only when there are at most 15 digits.
    std::uint64_t mantissa = 0;
    const char* const first = p;
    for (unsigned d; p != end && (d = static_cast<unsigned>(*p - '0')) < 10; ++p)
        mantissa = mantissa * 10 + d;
    std::ptrdiff_t digits = p - first;
    int scale = 0;
    if (p != end && *p == '.') {
        const char* const fraction = ++p;
        for (unsigned d; p != end && (d = static_cast<unsigned>(*p - '0')) < 10; ++p)
            mantissa = mantissa * 10 + d;
        scale = -static_cast<int>(p - fraction);
        digits += p - fraction;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative_exponent = *p == '-';
        p += *p == '-' || *p == '+';
        int exponent = 0;
        for (unsigned d; p != end && (d = static_cast<unsigned>(*p - '0')) < 10 && exponent < 1000;
             ++p) {
            exponent = exponent * 10 + static_cast<int>(d);
        }
        scale += negative_exponent ? -exponent : exponent;
    }
    if (p == end && digits <= 15 && scale >= -22 && scale <= 22) {
        double value = static_cast<double>(mantissa);
        value = scale < 0 ? value / POWERS[-scale] : value * POWERS[scale];
        out = negative ? -value : value;
        return true;
    }
    const auto parsed = std::from_chars(text.data(), end, out);
    if (parsed.ec == std::errc::result_out_of_range) {
        if (std::isinf(approx) || std::fabs(approx) > 1.0) return false;
        out = negative ? -0.0 : 0.0;  // underflow reads as zero
        return true;
    }
    return parsed.ec == std::errc() && std::isfinite(out);
}

class Handler {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    // `known_message`: the type found by an earlier pass, or NO_MESSAGE. The decoded message
    // is written to `out` once the top-level value has ended well.
    Handler(std::size_t known_message, Inbound& out, std::string_view body)
        : out_(out),
          body_(body),
          message_(known_message),
          accepted_(known_message == NO_MESSAGE ? ~std::uint32_t{0}
                                                : json_schema::MESSAGES[known_message].mask) {}

    // --- results -----------------------------------------------------------------------
    std::string fault;             // set when the handler refused the text
    bool retry_with_type = false;  // a member before "type" was faulty: decode again

    std::size_t message() const { return message_; }

    // --- parser events -----------------------------------------------------------------
    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    [[gnu::noinline]] bool on_object_begin(json::error_code& ec) {
        ++depth_;
        if (skipping_) return true;
        if (depth_ == 1) {
            top_ = Top::Object;
            return true;
        }
        // An enumeration value written as {"name": null}.
        const bool enum_value_here =
            (target_kind() == Kind::Enum && depth_ == 2) ||
            (target_kind() == Kind::KeyList && in_key_list_ && depth_ == 3);
        if (enum_state_ == EnumState::None && !is_type_target() && enum_value_here) {
            enum_state_ = EnumState::Name;
            return true;
        }
        return wrong_type(ec, "an object");
    }

    [[gnu::noinline]] bool on_object_end(std::size_t, json::error_code& ec) {
        --depth_;
        if (depth_ == 0) return finish_object(ec);
        if (skipping_) return after_skipped_event();
        // The end of an {"name": null} enumeration value.
        if (enum_state_ != EnumState::End)
            return value_fault(ec, enum_expected() + ", found an empty object");
        enum_state_ = EnumState::None;
        return store_enum(pending_enum_);
    }

    [[gnu::noinline]] bool on_array_begin(json::error_code& ec) {
        ++depth_;
        if (skipping_) return true;
        if (depth_ == 1) {
            top_ = Top::Array;
            return true;
        }
        if (target_kind() == Kind::KeyList && depth_ == 2 && enum_state_ == EnumState::None) {
            in_key_list_ = true;
            slots_.keys.reserve(16);  // a hand's worth of held keys in one allocation
            return true;
        }
        return wrong_type(ec, "an array");
    }

    [[gnu::noinline]] bool on_array_end(std::size_t, json::error_code& ec) {
        --depth_;
        if (depth_ == 0) return finish_array(ec);
        if (skipping_) return after_skipped_event();
        in_key_list_ = false;  // only the key list is an accepted nested array
        return value_done();
    }

    [[gnu::noinline]] bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (!skipping_) scratch_.append(s.data(), s.size());
        return true;
    }

    // The hot callbacks first take the common case (a plain member of the message object, or a
    // key of the key list) inline; everything else goes the general way, out of line.
    [[gnu::always_inline]] bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (depth_ == 1 && plain()) [[likely]] {
            const int found = json_schema::field_by_name({s.data(), s.size()});
            if (found >= 0 && found < json_schema::TYPE_MEMBER) [[likely]] {
                const auto field = static_cast<Field>(found);
                const std::uint32_t b = bit(field);
                if ((accepted_ & b) && !(seen_ & b)) [[likely]] {
                    seen_ |= b;
                    target_ = field;
                    return true;
                }
            } else if (found == json_schema::TYPE_MEMBER && !type_seen_) {
                target_ = TYPE_TARGET;
                return true;
            }
        }
        return key_event(s, ec);
    }

    [[gnu::noinline]] bool key_event(json::string_view s, json::error_code& ec) {
        if (skipping_) return true;
        const std::string_view key = joined(s);
        if (enum_state_ == EnumState::Name) return enum_name(ec, key);
        if (enum_state_ != EnumState::None) {
            return value_fault(ec, enum_expected() + ", found an object with more than one member");
        }
        // A member of the message object.
        const int found = json_schema::field_by_name(key);
        if (found == json_schema::TYPE_MEMBER) {
            if (type_seen_) return fail(ec, "duplicate field \"type\"");
            target_ = TYPE_TARGET;
            return true;
        }
        if (found < 0) {
            start_skip();
            return true;
        }
        const auto field = static_cast<Field>(found);
        if (message_ != NO_MESSAGE && !(message_info().mask & bit(field))) {
            start_skip();
            return true;
        }
        target_ = field;
        if (seen_ & bit(field)) {
            if (message_ != NO_MESSAGE) return fail(ec, "duplicate field " + quoted(key));
            deferred_ |= bit(field);  // see value_fault
            start_skip();
            return true;
        }
        seen_ |= bit(field);
        return true;
    }

    [[gnu::noinline]] bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (skipping_) return true;
        if (target_kind() == Kind::String && !is_type_target()) {
            if (!in_string_parts_) {
                in_string_parts_ = true;
                slots_.text[slot()].arena_at = arena_.size();
                slots_.in_arena |= std::uint8_t(1u << slot());
            }
            arena_.append(s.data(), s.size());
        } else {
            scratch_.append(s.data(), s.size());
        }
        return true;
    }

    [[gnu::always_inline]] bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        if (plain() && !in_string_parts_) [[likely]] {
            const std::string_view text(s.data(), s.size());
            if (depth_ == 1) {
                if (is_type_target()) return type_name(ec, text);
                const Kind kind = target_kind();
                if (kind == Kind::String && within_body(s)) {
                    Slots::Text& slot_text = slots_.text[slot()];
                    slot_text.data = s.data();
                    slot_text.size = s.size();
                    return value_done();
                }
                if (kind == Kind::Enum) {
                    const int value = json_schema::enum_value(target_, text);
                    if (value >= 0) [[likely]] {
                        slots_.integer[slot()] = static_cast<std::uint64_t>(value);
                        return value_done();
                    }
                }
            } else if (depth_ == 2 && in_key_list_ && enum_state_ == EnumState::None) {
                const int value = json_schema::key_by_name(text);
                if (value >= 0) [[likely]] {
                    const Key key = static_cast<Key>(value);
                    slots_.keys.push_back(key);
                    return true;
                }
            }
        }
        return string_event(s, ec);
    }

    [[gnu::noinline]] bool string_event(json::string_view s, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        if (depth_ == 0) return fail(ec, "expected a JSON object or array, found a string");
        if (is_type_target()) return type_name(ec, joined(s));
        switch (target_kind()) {
            case Kind::String: {
                Slots::Text& text = slots_.text[slot()];
                if (in_string_parts_) {
                    in_string_parts_ = false;
                    arena_.append(s.data(), s.size());
                    text.size = arena_.size() - text.arena_at;
                } else if (within_body(s)) {
                    text.data = s.data();
                    text.size = s.size();
                } else {
                    // Unescaped into the parser's own buffer, which it reuses.
                    text.arena_at = arena_.size();
                    slots_.in_arena |= std::uint8_t(1u << slot());
                    text.size = s.size();
                    arena_.append(s.data(), s.size());
                }
                return value_done();
            }
            case Kind::Enum:
            case Kind::KeyList: {
                if (enum_state_ != EnumState::None ||
                    (target_kind() == Kind::KeyList && !in_key_list_)) {
                    scratch_.clear();
                    return wrong_type(ec, "a string");
                }
                const std::string_view name = joined(s);
                const int value = json_schema::enum_value(target_, name);
                if (value < 0) return unknown_enum(ec, name);
                return store_enum(static_cast<std::uint64_t>(value));
            }
            default:
                scratch_.clear();
                return wrong_type(ec, "a string");
        }
    }

    [[gnu::noinline]] bool on_number_part(json::string_view s, json::error_code&) {
        if (!skipping_) scratch_.append(s.data(), s.size());
        return true;
    }

    [[gnu::always_inline]] bool on_int64(std::int64_t value, json::string_view s,
                                         json::error_code& ec) {
        if (depth_ == 1 && plain() && s.data()[0] != '-') [[likely]] {
            const Kind kind = target_kind();
            if ((kind == Kind::U32 && value <= std::numeric_limits<std::uint32_t>::max()) ||
                kind == Kind::U64 ||
                (kind == Kind::I32 && value <= std::numeric_limits<std::int32_t>::max())) {
                slots_.integer[slot()] = static_cast<std::uint64_t>(value);
                return value_done();
            }
        }
        return int64_event(value, s, ec);
    }

    [[gnu::noinline]] bool int64_event(std::int64_t value, json::string_view s,
                                       json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        const std::string_view text = joined(s);
        const bool negative = !text.empty() && text.front() == '-';
        switch (is_type_target() ? Kind::String : target_kind()) {
            case Kind::U32:
            case Kind::U64:
                if (negative) {
                    return value_fault(ec,
                                       expected() + ", found the negative number " + shown(text));
                }
                return store_unsigned(ec, static_cast<std::uint64_t>(value), text);
            case Kind::I32:
                if (value < std::numeric_limits<std::int32_t>::min() ||
                    value > std::numeric_limits<std::int32_t>::max()) {
                    return out_of_range(ec, text);
                }
                slots_.integer[slot()] = static_cast<std::uint64_t>(value);
                return value_done();
            case Kind::F64:
                return store_real(value == 0 && negative ? -0.0 : static_cast<double>(value));
            default:
                return wrong_number(ec, text);
        }
    }

    [[gnu::noinline]] bool on_uint64(std::uint64_t value, json::string_view s,
                                     json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        const std::string_view text = joined(s);
        switch (is_type_target() ? Kind::String : target_kind()) {
            case Kind::U32:
            case Kind::U64:
                return store_unsigned(ec, value, text);
            case Kind::I32:
                return out_of_range(ec, text);
            case Kind::F64:
                return store_real(static_cast<double>(value));
            default:
                return wrong_number(ec, text);
        }
    }

    [[gnu::always_inline]] bool on_double(double approx, json::string_view s,
                                          json::error_code& ec) {
        if (depth_ == 1 && plain() && target_kind() == Kind::F64 && parser_is_exact(s, approx))
            [[likely]]
            return store_real(approx);
        return double_event(approx, s, ec);
    }

    [[gnu::noinline]] bool double_event(double approx, json::string_view s, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        const std::string_view text = joined(s);
        switch (is_type_target() ? Kind::String : target_kind()) {
            case Kind::U32:
            case Kind::U64:
            case Kind::I32:
                // Integers too large for 64 bits arrive here as well.
                if (text.find_first_of(".eE") == std::string_view::npos)
                    return out_of_range(ec, text);
                return value_fault(ec, expected() + ", found " + shown(text) +
                                           " (integers take no fraction or exponent)");
            case Kind::F64: {
                // The parser's own conversion can be off by an ulp or two; this one is exact.
                double exact = 0.0;
                if (!exact_double(text, approx, exact)) return out_of_range(ec, text);
                return store_real(exact);
            }
            default:
                return wrong_number(ec, text);
        }
    }

    [[gnu::noinline]] bool on_bool(bool value, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        if (is_type_target() || target_kind() != Kind::Bool) return wrong_type(ec, "a boolean");
        slots_.integer[slot()] = value ? 1 : 0;
        return value_done();
    }

    [[gnu::noinline]] bool on_null(json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        if (enum_state_ == EnumState::Null) {
            enum_state_ = EnumState::End;
            return true;
        }
        return wrong_type(ec, "null");
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    enum class Top : std::uint8_t { None, Object, Array };

    // Not skipping, and no earlier part of a key, string or number waiting in scratch_.
    bool plain() const { return !skipping_ && scratch_.empty(); }
    // Inside an {"name": null} enumeration value: expecting the name, its null, the end.
    enum class EnumState : std::uint8_t { None, Name, Null, End };
    static constexpr Field TYPE_TARGET = static_cast<Field>(json_schema::FIELD_COUNT);

    // Kind and slot of each target in two bytes; the type member reads as a string.
    struct TargetInfo {
        Kind kind;
        std::uint8_t slot;
    };
    static constexpr auto TARGETS = [] {
        std::array<TargetInfo, json_schema::FIELD_COUNT + 1> all{};
        for (std::size_t i = 0; i < json_schema::FIELD_COUNT; ++i)
            all[i] = {json_schema::FIELDS[i].kind, json_schema::FIELDS[i].slot};
        all[json_schema::FIELD_COUNT] = {Kind::String, 0};
        return all;
    }();

    // Whether the parser handed over a view of the body itself (std::less orders any pointers).
    bool within_body(json::string_view s) const {
        const std::less_equal<const char*> not_after;
        return not_after(body_.data(), s.data()) &&
               not_after(s.data() + s.size(), body_.data() + body_.size());
    }

    std::size_t slot() const { return TARGETS[static_cast<std::size_t>(target_)].slot; }
    static std::size_t slot(Field field) { return json_schema::field_info(field).slot; }

    const MessageInfo& message_info() const { return json_schema::MESSAGES[message_]; }
    bool is_type_target() const { return target_ == TYPE_TARGET; }
    Kind target_kind() const { return TARGETS[static_cast<std::size_t>(target_)].kind; }
    std::string expected() const {
        return "\"" + std::string(json_schema::field_info(target_).name) + "\" must be " +
               std::string(json_schema::field_info(target_).expected);
    }

    // What a value of the current target may be; for key lists, what each element may be.
    std::string enum_expected() const {
        if (target_kind() == Kind::KeyList && in_key_list_) {
            return "elements of \"" + std::string(json_schema::field_info(target_).name) +
                   "\" must be key names";
        }
        return expected();
    }

    // A key, string or number whose earlier parts went to scratch_.
    std::string_view joined(json::string_view last) {
        if (scratch_.empty()) return {last.data(), last.size()};
        scratch_.append(last.data(), last.size());
        joined_.swap(scratch_);
        scratch_.clear();
        return joined_;
    }

    bool fail(json::error_code& ec, std::string text) {
        fault = std::move(text);
        ec = HANDLER_FAULT;
        return false;
    }

    // A fault in the value of the current member. Before the type is known it might be a
    // member the message does not take, which is skipped whatever its value; so remember it,
    // and once the type shows that it matters, decode again with the type known from the
    // start, which reports it at its own position.
    bool value_fault(json::error_code& ec, std::string text) {
        if (message_ != NO_MESSAGE || top_ == Top::Array) return fail(ec, std::move(text));
        deferred_ |= bit(target_);
        enum_state_ = EnumState::None;
        in_key_list_ = false;
        scratch_.clear();
        // The rest of this member's value is skipped; it ends when the depth is back at 1.
        skipping_ = true;
        return after_skipped_event();
    }

    bool wrong_type(json::error_code& ec, std::string_view found) {
        const std::string what(found);
        if (top_ == Top::None) return fail(ec, "expected a JSON object or array, found " + what);
        if (is_type_target()) {
            if (top_ == Top::Array)
                return fail(ec, "the first element must be the message type, found " + what);
            return fail(ec, "\"type\" must be a string, found " + what);
        }
        const std::string name(json_schema::field_info(target_).name);
        if (enum_state_ == EnumState::Null) {
            return value_fault(
                ec,
                "\"" + name + "\": the member of {\"<name>\": null} must be null, found " + what);
        }
        return value_fault(ec, enum_expected() + ", found " + what);
    }

    bool wrong_number(json::error_code& ec, std::string_view text) {
        return wrong_type(ec, "the number " + shown(text));
    }

    bool out_of_range(json::error_code& ec, std::string_view text) {
        const auto& info = json_schema::field_info(target_);
        const std::string_view width = info.kind == Kind::F64 ? "a 64-bit float" : info.expected;
        return value_fault(ec, "\"" + std::string(info.name) + "\" is out of range for " +
                                   std::string(width) + ": " + shown(text));
    }

    void start_skip() {
        skipping_ = true;
        scratch_.clear();
    }

    // Called after each event while skipping: the skipped value is over once the parser is
    // back among the members (or elements) of the message itself.
    bool after_skipped_event() {
        scratch_.clear();
        if (depth_ > 1) return true;
        skipping_ = false;
        if (top_ == Top::Array) too_many_ = true;  // only extra elements are skipped there
        return value_done();
    }

    // A member's value is complete.
    [[gnu::always_inline]] bool value_done() {
        if (depth_ == 1 && top_ == Top::Array) return element_done();
        return true;
    }

    [[gnu::noinline]] bool element_done() {
        ++element_;
        return next_element_target();
    }

    // In the array form the next element's field follows from its position.
    bool next_element_target() {
        if (top_ != Top::Array || message_ == NO_MESSAGE) return true;
        const std::size_t position = element_ - 1;
        if (position < message_info().count) {
            target_ = message_info().fields[position];
            seen_ |= bit(target_);
        } else {
            // Skip extra elements; the end of the array reports them.
            skipping_ = true;
        }
        return true;
    }

    bool store_unsigned(json::error_code& ec, std::uint64_t value, std::string_view text) {
        if (target_kind() == Kind::U32 && value > std::numeric_limits<std::uint32_t>::max()) {
            return out_of_range(ec, text);
        }
        slots_.integer[slot()] = value;
        return value_done();
    }

    bool store_real(double value) {
        slots_.real[slot()] = value;
        return value_done();
    }

    bool unknown_enum(json::error_code& ec, std::string_view name) {
        return value_fault(ec, "\"" + std::string(json_schema::field_info(target_).name) +
                                   "\" has unknown value " + quoted(name) + ", expected one of " +
                                   json_schema::quoted_list(json_schema::enum_names(target_)));
    }

    bool enum_name(json::error_code& ec, std::string_view name) {
        const int value = json_schema::enum_value(target_, name);
        if (value < 0) return unknown_enum(ec, name);
        pending_enum_ = static_cast<std::uint64_t>(value);
        enum_state_ = EnumState::Null;
        return true;
    }

    bool store_enum(std::uint64_t value) {
        if (target_kind() == Kind::KeyList) {
            slots_.keys.push_back(static_cast<Key>(value));
            return true;
        }
        slots_.integer[slot()] = value;
        return value_done();
    }

    [[gnu::noinline]] bool unknown_type(json::error_code& ec, std::string_view name) {
        return fail(ec, "unknown message type " + quoted(name) + ", expected one of " +
                            json_schema::quoted_list(json_schema::TYPES));
    }

    bool type_name(json::error_code& ec, std::string_view name) {
        const int found = json_schema::message_by_type(name);
        if (found < 0) [[unlikely]]
            return unknown_type(ec, name);
        type_seen_ = true;
        message_ = static_cast<std::size_t>(found);
        accepted_ = message_info().mask;
        if (deferred_ & message_info().mask) {
            retry_with_type = true;
            return fail(ec, "");
        }
        if (top_ == Top::Array) {
            element_ = 1;
            return next_element_target();
        }
        return true;
    }

    bool finish_object(json::error_code& ec) {
        if (!type_seen_) return fail(ec, "missing field \"type\"");
        const MessageInfo& info = message_info();
        if ((seen_ & info.required_mask) != info.required_mask) [[unlikely]]
            return missing_field(ec, info);
        if (!(seen_ & bit(Field::LockInput))) slots_.integer[slot(Field::LockInput)] = 1;
        build();
        return true;
    }

    [[gnu::noinline]] bool missing_field(json::error_code& ec, const MessageInfo& info) {
        for (std::size_t i = 0; i < info.required; ++i) {
            if (!(seen_ & bit(info.fields[i]))) {
                return fail(ec, "missing field \"" +
                                    std::string(json_schema::field_info(info.fields[i]).name) +
                                    "\" in " + std::string(info.type));
            }
        }
        return true;
    }

    bool finish_array(json::error_code& ec) {
        if (!type_seen_)
            return fail(ec, "expected the message type as the first element, found an empty array");
        const MessageInfo& info = message_info();
        const std::size_t values = element_ - 1;
        if (too_many_ || values < info.required) {
            std::string takes = std::to_string(info.required);
            if (info.count != info.required) takes += " or " + std::to_string(info.count);
            return fail(ec, std::string(info.type) + " in array form takes " + takes +
                                " values after the type, found " +
                                (too_many_ ? "more" : std::to_string(values)));
        }
        if (values < info.count) slots_.integer[slot(Field::LockInput)] = 1;
        build();
        return true;
    }

    std::uint32_t u32(Field field) const {
        return static_cast<std::uint32_t>(slots_.integer[slot(field)]);
    }
    std::string take(Field field) const {
        const Slots::Text& text = slots_.text[slot(field)];
        if (slots_.in_arena & (1u << slot(field))) return arena_.substr(text.arena_at, text.size);
        return std::string(text.data, text.size);
    }

    void build() {
        const std::uint32_t seq = u32(Field::Seq);
        const auto x = [&] { return slots_.real[0]; };
        const auto y = [&] { return slots_.real[1]; };
        const auto mods = [&] { return u32(Field::Mods); };
        switch (message_) {
            case 0:
                out_.emplace<inbound::Hello>(inbound::Hello{
                    seq, u32(Field::Proto), take(Field::HelperVersion), take(Field::Platform)});
                break;
            case 1:
                out_.emplace<inbound::SessionStart>(
                    inbound::SessionStart{seq, take(Field::SessionId), take(Field::Token),
                                          slots_.integer[slot(Field::DisplayId)],
                                          slots_.integer[slot(Field::LockInput)] != 0});
                break;
            case 2:
                out_.emplace<inbound::SessionHeartbeat>(
                    inbound::SessionHeartbeat{seq, take(Field::Token)});
                break;
            case 3:
                out_.emplace<inbound::SessionEnd>(inbound::SessionEnd{seq, take(Field::Token)});
                break;
            case 4:
                out_.emplace<inbound::MouseMove>(inbound::MouseMove{seq, x(), y(), mods()});
                break;
            case 5:
                out_.emplace<inbound::MouseButton>(inbound::MouseButton{
                    seq, static_cast<zv::MouseButton>(u32(Field::Button)),
                    static_cast<ButtonAction>(u32(Field::Action)), x(), y(), mods()});
                break;
            case 6:
                out_.emplace<inbound::Wheel>(inbound::Wheel{
                    seq, static_cast<WheelDirection>(u32(Field::Direction)),
                    static_cast<std::int32_t>(u32(Field::Notches)), x(), y(), mods()});
                break;
            case 7:
                out_.emplace<inbound::KeyDown>(
                    inbound::KeyDown{seq, static_cast<Key>(u32(Field::Key)), mods()});
                break;
            case 8:
                out_.emplace<inbound::KeyUp>(
                    inbound::KeyUp{seq, static_cast<Key>(u32(Field::Key)), mods()});
                break;
            case 9:
                out_.emplace<inbound::Text>(inbound::Text{seq, take(Field::Chars)});
                break;
            default:
                out_.emplace<inbound::StateSync>(
                    inbound::StateSync{seq, std::move(slots_.keys), mods()});
                break;
        }
    }

    Inbound& out_;
    std::string_view body_;
    Slots slots_;
    std::string arena_;    // string values that came in parts or escaped
    std::string scratch_;  // earlier parts of a split key, string or number
    std::string joined_;   // a split token put back together
    std::size_t message_;
    std::size_t depth_ = 0;
    std::size_t element_ = 0;  // array form: elements completed so far
    std::uint64_t pending_enum_ = 0;
    std::uint32_t accepted_;      // fields the message takes (all while its type is unknown)
    std::uint32_t seen_ = 0;      // fields present
    std::uint32_t deferred_ = 0;  // fields whose value was refused before the type was known
    Field target_ = TYPE_TARGET;  // the field the next value belongs to
    Top top_ = Top::None;
    EnumState enum_state_ = EnumState::None;
    bool skipping_ = false;
    bool type_seen_ = false;
    bool in_key_list_ = false;
    bool in_string_parts_ = false;
    bool too_many_ = false;
};

json_syntax::Fault fault_of(const json::error_code& ec) {
    using json_syntax::Fault;
    if (ec == json::error::syntax) return Fault::Syntax;
    if (ec == json::error::incomplete) return Fault::Incomplete;
    if (ec == json::error::too_deep) return Fault::TooDeep;
    if (ec == json::error::illegal_leading_surrogate ||
        ec == json::error::illegal_trailing_surrogate) {
        return Fault::BadSurrogate;
    }
    if (ec == json::error::expected_hex_digit) return Fault::BadHexDigit;
    if (ec == json::error::expected_utf16_escape) return Fault::MissingLowHalf;
    if (ec == json::error::exponent_overflow) return Fault::ExponentTooLarge;
    return Fault::Other;
}

// One run of the parser over the whole body; writes the message or the fault to `result`.
// Returns the type to decode again with (see Handler::value_fault), or NO_MESSAGE.
std::size_t decode_pass(std::string_view body, std::size_t known_message,
                        std::variant<Inbound, DecodeError>& result) {
    json::parse_options options;
    options.max_depth = MAX_JSON_DEPTH;
    json::basic_parser<Handler> parser(options, known_message, std::get<Inbound>(result), body);
    json::error_code ec;
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    Handler& handler = parser.handler();
    if (ec) {
        if (handler.retry_with_type) return handler.message();
        std::string text = !handler.fault.empty() ? std::move(handler.fault)
                                                  : json_syntax::describe(body, used, fault_of(ec));
        result = DecodeError{text + json_syntax::position(body, used)};
    } else if (used < body.size()) {
        result = DecodeError{"trailing characters after the message" +
                             json_syntax::position(body, used)};
    }
    return NO_MESSAGE;
}

}  // namespace

std::variant<Inbound, DecodeError> decode_inbound_general(std::string_view body) {
    // Starts as a request without strings, which the decoded one replaces cheaply.
    std::variant<Inbound, DecodeError> result(std::in_place_index<0>,
                                              std::in_place_type<inbound::MouseMove>);
    const std::size_t retry = decode_pass(body, NO_MESSAGE, result);
    if (retry != NO_MESSAGE) decode_pass(body, retry, result);
    return result;
}

std::variant<Inbound, DecodeError> decode_inbound(std::string_view body) {
    std::variant<Inbound, DecodeError> result(std::in_place_index<0>,
                                              std::in_place_type<inbound::MouseMove>);
    if (json_flat::decode(body, std::get<Inbound>(result))) return result;
    return decode_inbound_general(body);
}

}  // namespace zv
