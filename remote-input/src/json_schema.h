// The request vocabulary as tables: every member name the decoder knows, its value kind, and
// which members each request type takes, in declaration order. Internal to the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::json_schema {

// Every member name of every request. A name has the same kind in every request that has it.
enum class Field : std::uint8_t {
    Seq, Proto, HelperVersion, Platform, SessionId, Token, DisplayId, LockInput,
    X, Y, Mods, Button, Action, Direction, Notches, Key, Chars, PressedKeys,
};
inline constexpr std::size_t FIELD_COUNT = 18;

enum class Kind : std::uint8_t { U32, U64, I32, F64, Bool, String, Enum, KeyList };

struct FieldInfo {
    std::string_view name;
    Kind kind;
    std::string_view expected;  // e.g. "an unsigned 32-bit integer"
};

const FieldInfo& field_info(Field field);
std::optional<Field> field_by_name(std::string_view name);

// Value names of an Enum or KeyList field, indexed by the enumerator's value.
std::span<const std::string_view> enum_names(Field field);
// `"left", "right", ...` for fault texts.
std::string quoted_list(std::span<const std::string_view> names);

struct MessageInfo {
    std::string_view type;
    std::array<Field, 6> fields;
    std::uint8_t count;     // fields taken
    std::uint8_t required;  // leading fields that must be present; the rest have defaults
    std::uint32_t mask;     // bit (1 << field) for each field taken
};

inline constexpr std::size_t MESSAGE_COUNT = 11;

// Indexed like the alternatives of Inbound.
const MessageInfo& message_info(std::size_t index);
std::optional<std::size_t> message_by_type(std::string_view type);
std::span<const std::string_view> message_types();

constexpr std::uint32_t bit(Field field) { return std::uint32_t{1} << static_cast<unsigned>(field); }

}  // namespace zv::json_schema
