// The fields and values of the one request being decoded, driven by the request tables: which
// field the next value belongs to, which fields were seen, the values stored so far, and the
// finished message. The document structure (nesting, skipping, the two forms) is the decoder's;
// this knows only members, positions and values. Internal to the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "protocol/request_schema.h"

namespace zv {

class MessageFields {
public:
    using Field = request_schema::Field;
    using Kind = request_schema::Kind;
    using MessageInfo = request_schema::MessageInfo;
    using Fault = std::optional<std::string>;  // the fault text of a refused value, if any

    static constexpr std::size_t UNKNOWN = request_schema::MESSAGE_COUNT;

    // `known_message`: the type found by an earlier pass, or UNKNOWN.
    explicit MessageFields(std::size_t known_message) : message_(known_message) {}

    // --- the member or element the next value belongs to ------------------------------
    bool at_type() const { return target_ == TYPE_TARGET; }
    Field field() const { return static_cast<Field>(target_); }
    // The type reads as a string.
    Kind kind() const {
        return at_type() ? Kind::String : request_schema::field_info(field()).kind;
    }
    bool known() const { return message_ != UNKNOWN; }
    std::size_t message() const { return message_; }
    const MessageInfo& info() const { return request_schema::MESSAGES[message_]; }
    bool type_seen() const { return type_seen_; }

    enum class Member {
        Take,       // the value that follows is this field's
        Skip,       // a member no request (or not this one) takes: its value is skipped
        Duplicate,  // refused now
        Deferred,   // a second one before the type is known: skipped, and decided later
    };
    Member member(std::string_view name);
    // "type" as a member name: Take, or Duplicate when the type was seen.
    Member type_member();

    enum class Type { Taken, Unknown, Retry };
    // The type's value. Retry: a value refused earlier belongs to this type's fields, so
    // decode again with the type known from the start (see defer()).
    Type take_type(std::string_view name, bool array_form);
    // Notes that the current field's value was refused before the type was known.
    void defer() { deferred_ |= std::uint32_t{1} << target_; }

    // Array form: the next element's field follows from its position; false past the last.
    bool next_element();

    // --- values of the current field ---------------------------------------------------
    void put_bool(bool value) { integer_[slot()] = value ? 1 : 0; }
    void put_enum(std::uint8_t value) { integer_[slot()] = value; }
    void put_key(std::uint8_t value) { keys_.push_back(static_cast<Key>(value)); }
    void start_keys() { keys_.reserve(16); }  // a hand's worth of held keys in one allocation
    std::string& text() { return text_[slot()]; }
    // Numbers: the field's kind must be numeric (U32, U64, I32 or F64).
    Fault put_int64(std::int64_t value, std::string_view text);
    Fault put_uint64(std::uint64_t value, std::string_view text);
    Fault put_double(double approx, std::string_view text);

    // --- the message as a whole -------------------------------------------------------
    Fault finish_object(Inbound& out);
    Fault finish_array(Inbound& out, bool too_many);

private:
    static constexpr std::uint8_t TYPE_TARGET = request_schema::FIELD_COUNT;

    std::size_t slot() const { return request_schema::field_info(field()).slot; }
    static std::size_t slot(Field field) { return request_schema::field_info(field).slot; }
    std::uint32_t u32(Field field) const {
        return static_cast<std::uint32_t>(integer_[slot(field)]);
    }
    Fault put_unsigned(std::uint64_t value, std::string_view text);
    bool next_element_target();
    void build(Inbound& out);

    std::size_t message_;
    std::uint8_t target_ = TYPE_TARGET;
    bool type_seen_ = false;
    std::size_t element_ = 0;     // array form: elements completed so far, the type counting
    std::uint32_t seen_ = 0;      // fields present
    std::uint32_t deferred_ = 0;  // fields whose value was refused before the type was known
    // Values by storage class (FieldInfo::slot); members seen before "type" are stored too and
    // only those of the message are used.
    std::array<std::uint64_t, request_schema::INTEGER_SLOTS> integer_{};
    std::array<double, request_schema::REAL_SLOTS> real_{};
    std::array<std::string, request_schema::STRING_SLOTS> text_;
    std::vector<Key> keys_;
};

}  // namespace zv
