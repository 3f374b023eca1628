// Strict request decoding: Boost.JSON's push parser checks the syntax (UTF-8, nesting limit,
// a single value) and drives a handler that follows the document's structure and hands each
// member's value to MessageFields, so no generic JSON tree is ever built.
#include "protocol/request_decoder.h"

#include <boost/json/basic_parser_impl.hpp>
// The few out-of-line parts of Boost.JSON its push parser needs, compiled here so that no
// Boost library is linked.
#include <boost/json/detail/impl/default_resource.ipp>
#include <boost/json/detail/impl/shared_resource.ipp>
#include <boost/json/detail/impl/stack.ipp>
#include <boost/json/impl/error.ipp>

#include <limits>

#include "protocol/decode_faults.h"
#include "protocol/message_fields.h"

namespace zv {
namespace {

namespace json = boost::json;
namespace faults = decode_faults;
using Kind = request_schema::Kind;
using Member = MessageFields::Member;

// Any failure code will do: the handler's own text says what was wrong.
constexpr json::error HANDLER_FAULT = json::error::input_error;

// The document's structure: the top-level form, nesting, members skipped whatever their
// value, enumeration values written as {"name": null}, and keys, strings and numbers that the
// parser hands over in parts.
class DocumentHandler {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    // The decoded message is written to `out` once the top-level value has ended well.
    DocumentHandler(std::size_t known_message, Inbound& out) : out_(out), fields_(known_message) {}

    std::string fault;             // set when the handler refused the text
    bool retry_with_type = false;  // a member before "type" was faulty: decode again
    std::size_t message() const { return fields_.message(); }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec) {
        ++depth_;
        if (skipping_) return true;
        if (depth_ == 1) {
            top_ = Top::Object;
            return true;
        }
        const bool enum_value_here =
            (fields_.kind() == Kind::Enum && depth_ == 2) ||
            (fields_.kind() == Kind::KeyList && in_key_list_ && depth_ == 3);
        if (enum_state_ == EnumState::None && enum_value_here) {
            enum_state_ = EnumState::Name;
            return true;
        }
        return wrong_type(ec, "an object");
    }

    bool on_object_end(std::size_t, json::error_code& ec) {
        --depth_;
        if (depth_ == 0) return finish(ec, fields_.finish_object(out_));
        if (skipping_) return after_skipped_event();
        // The end of an {"name": null} enumeration value.
        if (enum_state_ != EnumState::End) {
            return value_fault(ec, faults::empty_enum_object(fields_.field(), element()));
        }
        enum_state_ = EnumState::None;
        return store_enum(pending_enum_);
    }

    bool on_array_begin(json::error_code& ec) {
        ++depth_;
        if (skipping_) return true;
        if (depth_ == 1) {
            top_ = Top::Array;
            return true;
        }
        if (fields_.kind() == Kind::KeyList && depth_ == 2 && enum_state_ == EnumState::None) {
            in_key_list_ = true;
            fields_.start_keys();
            return true;
        }
        return wrong_type(ec, "an array");
    }

    bool on_array_end(std::size_t, json::error_code& ec) {
        --depth_;
        if (depth_ == 0) return finish(ec, fields_.finish_array(out_, too_many_));
        if (skipping_) return after_skipped_event();
        in_key_list_ = false;  // only the key list is an accepted nested array
        return value_done();
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (!skipping_) scratch_.append(s.data(), s.size());
        return true;
    }

    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (skipping_) return true;
        const std::string_view key = joined(s);
        if (enum_state_ == EnumState::Name) return enum_name(ec, key);
        if (enum_state_ != EnumState::None) {
            return value_fault(ec, faults::enum_object_too_long(fields_.field(), element()));
        }
        const Member member = key == "type" ? fields_.type_member() : fields_.member(key);
        switch (member) {
            case Member::Take:
                return true;
            case Member::Duplicate:
                return fail(ec, faults::duplicate(key));
            case Member::Skip:
            case Member::Deferred:
                start_skip();
                return true;
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (skipping_) return true;
        if (fields_.kind() == Kind::String && !fields_.at_type()) {
            if (!in_string_parts_) {
                in_string_parts_ = true;
                fields_.text().clear();
            }
            fields_.text().append(s.data(), s.size());
        } else {
            scratch_.append(s.data(), s.size());
        }
        return true;
    }

    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        if (depth_ == 0) return fail(ec, faults::not_a_message("a string"));
        if (fields_.at_type()) return type_name(ec, joined(s));
        switch (fields_.kind()) {
            case Kind::String:
                if (in_string_parts_) {
                    in_string_parts_ = false;
                    fields_.text().append(s.data(), s.size());
                } else {
                    fields_.text().assign(s.data(), s.size());
                }
                return value_done();
            case Kind::Enum:
            case Kind::KeyList: {
                if (enum_state_ != EnumState::None ||
                    (fields_.kind() == Kind::KeyList && !in_key_list_)) {
                    scratch_.clear();
                    return wrong_type(ec, "a string");
                }
                const std::string_view name = joined(s);
                const auto value = request_schema::enum_value(fields_.field(), name);
                if (!value) return value_fault(ec, faults::unknown_value(fields_.field(), name));
                return store_enum(*value);
            }
            default:
                scratch_.clear();
                return wrong_type(ec, "a string");
        }
    }

    bool on_number_part(json::string_view s, json::error_code&) {
        if (!skipping_) scratch_.append(s.data(), s.size());
        return true;
    }

    bool on_int64(std::int64_t value, json::string_view s, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        const std::string_view text = joined(s);
        if (!numeric()) return wrong_type(ec, faults::number(text));
        return stored(ec, fields_.put_int64(value, text));
    }

    bool on_uint64(std::uint64_t value, json::string_view s, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        const std::string_view text = joined(s);
        if (!numeric()) return wrong_type(ec, faults::number(text));
        return stored(ec, fields_.put_uint64(value, text));
    }

    bool on_double(double approx, json::string_view s, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        const std::string_view text = joined(s);
        if (!numeric()) return wrong_type(ec, faults::number(text));
        return stored(ec, fields_.put_double(approx, text));
    }

    bool on_bool(bool value, json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        if (fields_.at_type() || fields_.kind() != Kind::Bool) return wrong_type(ec, "a boolean");
        fields_.put_bool(value);
        return value_done();
    }

    bool on_null(json::error_code& ec) {
        if (skipping_) return after_skipped_event();
        if (enum_state_ == EnumState::Null) {
            enum_state_ = EnumState::End;
            return true;
        }
        return wrong_type(ec, "null");
    }

private:
    enum class Top : std::uint8_t { None, Object, Array };
    // Inside an {"name": null} enumeration value: expecting the name, its null, the end.
    enum class EnumState : std::uint8_t { None, Name, Null, End };

    // Whether the value at hand is an element of the key list (its faults say so).
    bool element() const { return fields_.kind() == Kind::KeyList && in_key_list_; }

    bool numeric() const {
        const Kind kind = fields_.kind();
        return !fields_.at_type() &&
               (kind == Kind::U32 || kind == Kind::U64 || kind == Kind::I32 || kind == Kind::F64);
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

    bool finish(json::error_code& ec, MessageFields::Fault refused) {
        return refused ? fail(ec, std::move(*refused)) : true;
    }

    bool stored(json::error_code& ec, MessageFields::Fault refused) {
        return refused ? value_fault(ec, std::move(*refused)) : value_done();
    }

    // A fault in the value of the current member. Before the type is known it might be a
    // member the message does not take, which is skipped whatever its value; so remember it,
    // and once the type shows that it matters, decode again with the type known from the
    // start, which reports it at its own position.
    bool value_fault(json::error_code& ec, std::string text) {
        if (fields_.known() || top_ == Top::Array) return fail(ec, std::move(text));
        fields_.defer();
        enum_state_ = EnumState::None;
        in_key_list_ = false;
        scratch_.clear();
        // The rest of this member's value is skipped; it ends when the depth is back at 1.
        skipping_ = true;
        return after_skipped_event();
    }

    bool wrong_type(json::error_code& ec, std::string_view found) {
        if (top_ == Top::None) return fail(ec, faults::not_a_message(found));
        if (fields_.at_type()) {
            return fail(ec, top_ == Top::Array ? faults::type_not_first(found)
                                               : faults::type_not_a_string(found));
        }
        if (enum_state_ == EnumState::Null) {
            return value_fault(ec, faults::enum_member_not_null(fields_.field(), found));
        }
        return value_fault(ec, faults::wrong_kind(fields_.field(), element(), found));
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

    // A member's value (or an element) is complete.
    bool value_done() {
        if (depth_ == 1 && top_ == Top::Array && !fields_.next_element()) {
            skipping_ = true;  // an extra element; the end of the array reports it
        }
        return true;
    }

    bool enum_name(json::error_code& ec, std::string_view name) {
        const auto value = request_schema::enum_value(fields_.field(), name);
        if (!value) return value_fault(ec, faults::unknown_value(fields_.field(), name));
        pending_enum_ = *value;
        enum_state_ = EnumState::Null;
        return true;
    }

    bool store_enum(std::uint8_t value) {
        if (fields_.kind() == Kind::KeyList) {
            fields_.put_key(value);
            return true;
        }
        fields_.put_enum(value);
        return value_done();
    }

    bool type_name(json::error_code& ec, std::string_view name) {
        switch (fields_.take_type(name, top_ == Top::Array)) {
            case MessageFields::Type::Taken:
                return true;
            case MessageFields::Type::Unknown:
                return fail(ec, faults::unknown_type(name));
            case MessageFields::Type::Retry:
                retry_with_type = true;
                return fail(ec, "");
        }
        return true;
    }

    Inbound& out_;
    MessageFields fields_;
    std::string scratch_;  // earlier parts of a split key, string or number
    std::string joined_;   // a split token put back together
    std::size_t depth_ = 0;
    std::uint8_t pending_enum_ = 0;
    Top top_ = Top::None;
    EnumState enum_state_ = EnumState::None;
    bool skipping_ = false;
    bool in_key_list_ = false;
    bool in_string_parts_ = false;
    bool too_many_ = false;
};

faults::Syntax syntax_fault(const json::error_code& ec) {
    using faults::Syntax;
    if (ec == json::error::syntax) return Syntax::Unexpected;
    if (ec == json::error::incomplete) return Syntax::Incomplete;
    if (ec == json::error::too_deep) return Syntax::TooDeep;
    if (ec == json::error::illegal_leading_surrogate ||
        ec == json::error::illegal_trailing_surrogate) {
        return Syntax::BadSurrogate;
    }
    if (ec == json::error::expected_hex_digit) return Syntax::BadHexDigit;
    if (ec == json::error::expected_utf16_escape) return Syntax::MissingLowHalf;
    if (ec == json::error::exponent_overflow) return Syntax::ExponentTooLarge;
    return Syntax::Other;
}

// One run of the parser over the whole body; writes the message or the fault to `result`.
// Returns the type to decode again with (see DocumentHandler::value_fault), or UNKNOWN.
std::size_t decode_pass(std::string_view body, std::size_t known_message,
                        std::variant<Inbound, DecodeError>& result) {
    json::parse_options options;
    options.max_depth = MAX_JSON_DEPTH;
    json::basic_parser<DocumentHandler> parser(options, known_message, std::get<Inbound>(result));
    json::error_code ec;
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    DocumentHandler& handler = parser.handler();
    if (ec) {
        if (handler.retry_with_type) return handler.message();
        std::string text = !handler.fault.empty() ? std::move(handler.fault)
                                                  : faults::syntax(body, used, syntax_fault(ec));
        result = DecodeError{text + faults::position(body, used)};
    } else if (used < body.size()) {
        result = DecodeError{faults::trailing_characters() + faults::position(body, used)};
    }
    return MessageFields::UNKNOWN;
}

}  // namespace

std::variant<Inbound, DecodeError> decode_inbound(std::string_view body) {
    // Starts as a request without strings, which the decoded one replaces cheaply.
    std::variant<Inbound, DecodeError> result(std::in_place_index<0>,
                                              std::in_place_type<inbound::MouseMove>);
    const std::size_t retry = decode_pass(body, MessageFields::UNKNOWN, result);
    if (retry != MessageFields::UNKNOWN) decode_pass(body, retry, result);
    return result;
}

}  // namespace zv
