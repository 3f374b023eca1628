// The request vocabulary as tables: every member name the decoder knows, its value kind, and
// which members each request type takes, in declaration order. Internal to the decoder; the
// lookups are inline because they run for every member of every request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "protocol/json_names.h"
#include "protocol/keys.h"

namespace zv::json_schema {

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
    std::uint8_t slot;          // index among the fields of its storage class (see Slots)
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
inline constexpr std::size_t INTEGER_SLOTS = 10;
inline constexpr std::size_t STRING_SLOTS = 5;

constexpr const FieldInfo& field_info(Field field) {
    return FIELDS[static_cast<std::size_t>(field)];
}
constexpr std::uint32_t bit(Field field) {
    return std::uint32_t{1} << static_cast<unsigned>(field);
}

// The value field_by_name gives for "type".
inline constexpr int TYPE_MEMBER = static_cast<int>(FIELD_COUNT);

// Whether `name` is the literal `text`, compared with a size known at compile time so that it
// becomes a few loads instead of a library call.
template <std::size_t N>
[[gnu::always_inline]] inline bool is_literal(std::string_view name, const char (&text)[N]) {
    return name.size() == N - 1 && std::memcmp(name.data(), text, N - 1) == 0;
}

// The Field of a member name, TYPE_MEMBER for "type", -1 for a name no request knows. Runs for
// every member, so it dispatches on the length and compares once or twice.
inline int field_by_name(std::string_view name) {
    const auto is = [&](const auto& candidate) { return is_literal(name, candidate); };
    const auto f = [](Field field) { return static_cast<int>(field); };
    switch (name.size()) {
        case 1:
            return name[0] == 'x' ? f(Field::X) : name[0] == 'y' ? f(Field::Y) : -1;
        case 3:
            return is("seq") ? f(Field::Seq) : is("key") ? f(Field::Key) : -1;
        case 4:
            return is("type") ? TYPE_MEMBER : is("mods") ? f(Field::Mods) : -1;
        case 5:
            return is("token")   ? f(Field::Token)
                   : is("chars") ? f(Field::Chars)
                   : is("proto") ? f(Field::Proto)
                                 : -1;
        case 6:
            return is("button") ? f(Field::Button) : is("action") ? f(Field::Action) : -1;
        case 7:
            return is("notches") ? f(Field::Notches) : -1;
        case 8:
            return is("platform") ? f(Field::Platform) : -1;
        case 9:
            return is("direction") ? f(Field::Direction) : -1;
        case 10:
            return is("session_id")   ? f(Field::SessionId)
                   : is("display_id") ? f(Field::DisplayId)
                   : is("lock_input") ? f(Field::LockInput)
                                      : -1;
        case 12:
            return is("pressed_keys") ? f(Field::PressedKeys) : -1;
        case 14:
            return is("helper_version") ? f(Field::HelperVersion) : -1;
        default:
            return -1;
    }
}

struct MessageInfo {
    std::string_view type;
    std::array<Field, 6> fields;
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

inline constexpr std::string_view TYPES[] = {
    "hello",        "session_start", "session_heartbeat", "session_end", "mouse_move",
    "mouse_button", "wheel",         "key_down",          "key_up",      "text",
    "state_sync",
};
// The index of a type name in TYPES, or -1.
inline int message_by_type(std::string_view type) {
    const auto is = [&](const auto& candidate) { return is_literal(type, candidate); };
    switch (type.size()) {
        case 4:
            return is("text") ? 9 : -1;
        case 5:
            return is("hello") ? 0 : is("wheel") ? 6 : -1;
        case 6:
            return is("key_up") ? 8 : -1;
        case 8:
            return is("key_down") ? 7 : -1;
        case 10:
            return is("mouse_move") ? 4 : is("state_sync") ? 10 : -1;
        case 11:
            return is("session_end") ? 3 : -1;
        case 12:
            return is("mouse_button") ? 5 : -1;
        case 13:
            return is("session_start") ? 1 : -1;
        case 17:
            return is("session_heartbeat") ? 2 : -1;
        default:
            return -1;
    }
}

inline constexpr std::string_view BUTTONS[] = {"left", "right", "middle", "x1", "x2"};
inline constexpr std::string_view ACTIONS[] = {"down", "up"};
inline constexpr std::string_view DIRECTIONS[] = {"up", "down", "left", "right"};
inline constexpr auto BUTTON_INDEX = json_names::index_of<16>(BUTTONS);
inline constexpr auto ACTION_INDEX = json_names::index_of<8>(ACTIONS);
inline constexpr auto DIRECTION_INDEX = json_names::index_of<8>(DIRECTIONS);

// Wire names of the keys, indexed by position.
std::span<const std::string_view> key_names();

// The keys by wire name; filled before main, read-only afterwards.
extern const json_names::NameIndex<1024> KEY_INDEX;
inline int key_by_name(std::string_view name) {
    return KEY_INDEX.find(name);
}

// The value of an Enum or KeyList field named `name`, or -1.
inline int enum_value(Field field, std::string_view name) {
    switch (field) {
        case Field::Button:
            return BUTTON_INDEX.find(name);
        case Field::Action:
            return ACTION_INDEX.find(name);
        case Field::Direction:
            return DIRECTION_INDEX.find(name);
        default:
            return key_by_name(name);
    }
}

// All value names of an Enum or KeyList field, for fault texts.
std::span<const std::string_view> enum_names(Field field);

// `"left", "right", ...` for fault texts.
std::string quoted_list(std::span<const std::string_view> names);

}  // namespace zv::json_schema
