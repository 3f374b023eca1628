// The request vocabulary as tables: every member name a request may have, the kind of its
// value, and which members each request type takes, in declaration order. Internal to the
// decoder: the decoder and its fault texts read these tables and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::request_schema {

// Every member name of every request. A name has the same kind in every request that has it.
enum class Field : std::uint8_t {
    Seq,
    Proto,
    HelperVersion,
    Platform,
    SessionId,
    Token,
    DisplayId,
    LockInput,
    X,
    Y,
    Mods,
    Button,
    Action,
    Direction,
    Notches,
    Key,
    Chars,
    PressedKeys,
};
inline constexpr std::size_t FIELD_COUNT = 18;

enum class Kind : std::uint8_t { U32, U64, I32, F64, Bool, String, Enum, KeyList };

struct FieldInfo {
    std::string_view name;
    Kind kind;
    std::string_view expected;  // e.g. "an unsigned 32-bit integer"
    std::uint8_t slot;          // index among the fields of its storage class (see FieldValues)
};

inline constexpr std::array<FieldInfo, FIELD_COUNT> FIELDS{{
    {"seq", Kind::U32, "an unsigned 32-bit integer", 0},
    {"proto", Kind::U32, "an unsigned 32-bit integer", 1},
    {"helper_version", Kind::String, "a string", 0},
    {"platform", Kind::String, "a string", 1},
    {"session_id", Kind::String, "a string", 2},
    {"token", Kind::String, "a string", 3},
    {"display_id", Kind::U64, "an unsigned 64-bit integer", 2},
    {"lock_input", Kind::Bool, "a boolean", 3},
    {"x", Kind::F64, "a number", 0},
    {"y", Kind::F64, "a number", 1},
    {"mods", Kind::U32, "an unsigned 32-bit integer", 4},
    {"button", Kind::Enum, "a mouse button name", 5},
    {"action", Kind::Enum, "a button action name", 6},
    {"direction", Kind::Enum, "a wheel direction name", 7},
    {"notches", Kind::I32, "a signed 32-bit integer", 8},
    {"key", Kind::Enum, "a key name", 9},
    {"chars", Kind::String, "a string", 4},
    {"pressed_keys", Kind::KeyList, "an array of key names", 0},
}};
inline constexpr std::size_t INTEGER_SLOTS = 10;  // U32, U64, I32, Bool and Enum values
inline constexpr std::size_t REAL_SLOTS = 2;
inline constexpr std::size_t STRING_SLOTS = 5;

constexpr const FieldInfo& field_info(Field field) {
    return FIELDS[static_cast<std::size_t>(field)];
}
constexpr std::uint32_t bit(Field field) {
    return std::uint32_t{1} << static_cast<unsigned>(field);
}

struct MessageInfo {
    std::string_view type;
    std::array<Field, 6> fields;  // in declaration order, which is also the array form's
    std::uint8_t count;           // fields taken
    std::uint8_t required;        // leading fields that must be present; the rest have defaults
    std::uint32_t mask;           // bit(field) for each field taken
    std::uint32_t required_mask;  // bit(field) for each required field
};

template <std::size_t N>
constexpr MessageInfo message(std::string_view type, const Field (&fields)[N],
                              std::size_t required = N) {
    MessageInfo info{type, {}, static_cast<std::uint8_t>(N), static_cast<std::uint8_t>(required),
                     0,    0};
    for (std::size_t i = 0; i < N; ++i) {
        info.fields[i] = fields[i];
        info.mask |= bit(fields[i]);
        if (i < required) info.required_mask |= bit(fields[i]);
    }
    return info;
}

inline constexpr std::size_t MESSAGE_COUNT = 11;

// Indexed like the alternatives of Inbound.
inline constexpr std::array<MessageInfo, MESSAGE_COUNT> MESSAGES{{
    message("hello", {Field::Seq, Field::Proto, Field::HelperVersion, Field::Platform}),
    message("session_start",
            {Field::Seq, Field::SessionId, Field::Token, Field::DisplayId, Field::LockInput}, 4),
    message("session_heartbeat", {Field::Seq, Field::Token}),
    message("session_end", {Field::Seq, Field::Token}),
    message("mouse_move", {Field::Seq, Field::X, Field::Y, Field::Mods}),
    message("mouse_button",
            {Field::Seq, Field::Button, Field::Action, Field::X, Field::Y, Field::Mods}),
    message("wheel",
            {Field::Seq, Field::Direction, Field::Notches, Field::X, Field::Y, Field::Mods}),
    message("key_down", {Field::Seq, Field::Key, Field::Mods}),
    message("key_up", {Field::Seq, Field::Key, Field::Mods}),
    message("text", {Field::Seq, Field::Chars}),
    message("state_sync", {Field::Seq, Field::PressedKeys, Field::Mods}),
}};

// The field a member name stands for; "type" is none of them.
std::optional<Field> field_by_name(std::string_view name);
// The index of a type name in MESSAGES.
std::optional<std::size_t> message_by_type(std::string_view type);
// The value of an Enum field, or of one element of a KeyList field, named `name`.
std::optional<std::uint8_t> enum_value(Field field, std::string_view name);
// Every value name of an Enum or KeyList field, in value order, for fault texts.
std::span<const std::string_view> enum_names(Field field);
// Every type name, in MESSAGES order, for fault texts.
std::span<const std::string_view> type_names();

}  // namespace zv::request_schema
