#include "json_schema.h"

#include "keys.h"

namespace zv::json_schema {
namespace {

constexpr std::array<FieldInfo, FIELD_COUNT> FIELDS{{
    {"seq", Kind::U32, "an unsigned 32-bit integer"},
    {"proto", Kind::U32, "an unsigned 32-bit integer"},
    {"helper_version", Kind::String, "a string"},
    {"platform", Kind::String, "a string"},
    {"session_id", Kind::String, "a string"},
    {"token", Kind::String, "a string"},
    {"display_id", Kind::U64, "an unsigned 64-bit integer"},
    {"lock_input", Kind::Bool, "a boolean"},
    {"x", Kind::F64, "a number"},
    {"y", Kind::F64, "a number"},
    {"mods", Kind::U32, "an unsigned 32-bit integer"},
    {"button", Kind::Enum, "a mouse button name"},
    {"action", Kind::Enum, "a button action name"},
    {"direction", Kind::Enum, "a wheel direction name"},
    {"notches", Kind::I32, "a signed 32-bit integer"},
    {"key", Kind::Enum, "a key name"},
    {"chars", Kind::String, "a string"},
    {"pressed_keys", Kind::KeyList, "an array of key names"},
}};

template <std::size_t N>
constexpr MessageInfo message(std::string_view type, const Field (&fields)[N],
                              std::uint8_t required = N) {
    MessageInfo info{type, {}, static_cast<std::uint8_t>(N), required, 0};
    for (std::size_t i = 0; i < N; ++i) {
        info.fields[i] = fields[i];
        info.mask |= bit(fields[i]);
    }
    return info;
}

using F = Field;
constexpr std::array<MessageInfo, MESSAGE_COUNT> MESSAGES{{
    message("hello", {F::Seq, F::Proto, F::HelperVersion, F::Platform}),
    message("session_start", {F::Seq, F::SessionId, F::Token, F::DisplayId, F::LockInput}, 4),
    message("session_heartbeat", {F::Seq, F::Token}),
    message("session_end", {F::Seq, F::Token}),
    message("mouse_move", {F::Seq, F::X, F::Y, F::Mods}),
    message("mouse_button", {F::Seq, F::Button, F::Action, F::X, F::Y, F::Mods}),
    message("wheel", {F::Seq, F::Direction, F::Notches, F::X, F::Y, F::Mods}),
    message("key_down", {F::Seq, F::Key, F::Mods}),
    message("key_up", {F::Seq, F::Key, F::Mods}),
    message("text", {F::Seq, F::Chars}),
    message("state_sync", {F::Seq, F::PressedKeys, F::Mods}),
}};

constexpr std::array<std::string_view, MESSAGE_COUNT> TYPES = [] {
    std::array<std::string_view, MESSAGE_COUNT> types{};
    for (std::size_t i = 0; i < MESSAGE_COUNT; ++i) types[i] = MESSAGES[i].type;
    return types;
}();

constexpr std::string_view BUTTONS[] = {"left", "right", "middle", "x1", "x2"};
constexpr std::string_view ACTIONS[] = {"down", "up"};
constexpr std::string_view DIRECTIONS[] = {"up", "down", "left", "right"};

const std::array<std::string_view, KEY_COUNT>& key_names() {
    static const std::array<std::string_view, KEY_COUNT> names = [] {
        std::array<std::string_view, KEY_COUNT> all{};
        for (std::size_t i = 0; i < KEY_COUNT; ++i) all[i] = key_wire_name(static_cast<zv::Key>(i));
        return all;
    }();
    return names;
}

}  // namespace

const FieldInfo& field_info(Field field) { return FIELDS[static_cast<std::size_t>(field)]; }

std::optional<Field> field_by_name(std::string_view name) {
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        if (FIELDS[i].name == name) return static_cast<Field>(i);
    }
    return std::nullopt;
}

std::span<const std::string_view> enum_names(Field field) {
    switch (field) {
        case Field::Button: return BUTTONS;
        case Field::Action: return ACTIONS;
        case Field::Direction: return DIRECTIONS;
        case Field::Key:
        case Field::PressedKeys: return key_names();
        default: return {};
    }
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

const MessageInfo& message_info(std::size_t index) { return MESSAGES[index]; }

std::optional<std::size_t> message_by_type(std::string_view type) {
    for (std::size_t i = 0; i < MESSAGE_COUNT; ++i) {
        if (TYPES[i] == type) return i;
    }
    return std::nullopt;
}

std::span<const std::string_view> message_types() { return TYPES; }

}  // namespace zv::json_schema
