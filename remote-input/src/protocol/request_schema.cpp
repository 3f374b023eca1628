#include "protocol/request_schema.h"

#include "protocol/keys.h"

namespace zv::request_schema {
namespace {

constexpr std::string_view BUTTONS[] = {"left", "right", "middle", "x1", "x2"};
constexpr std::string_view ACTIONS[] = {"down", "up"};
constexpr std::string_view DIRECTIONS[] = {"up", "down", "left", "right"};

const auto KEY_NAMES = [] {
    std::array<std::string_view, KEY_COUNT> all{};
    for (std::size_t i = 0; i < KEY_COUNT; ++i) all[i] = key_wire_name(static_cast<Key>(i));
    return all;
}();

constexpr auto TYPE_NAMES = [] {
    std::array<std::string_view, MESSAGE_COUNT> all{};
    for (std::size_t i = 0; i < MESSAGE_COUNT; ++i) all[i] = MESSAGES[i].type;
    return all;
}();

template <typename Names>
std::optional<std::size_t> index_of(const Names& names, std::string_view name) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Field> field_by_name(std::string_view name) {
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        if (FIELDS[i].name == name) return static_cast<Field>(i);
    }
    return std::nullopt;
}

std::optional<std::size_t> message_by_type(std::string_view type) {
    return index_of(TYPE_NAMES, type);
}

std::optional<std::uint8_t> enum_value(Field field, std::string_view name) {
    const auto found = index_of(enum_names(field), name);
    if (!found) return std::nullopt;
    return static_cast<std::uint8_t>(*found);
}

std::span<const std::string_view> enum_names(Field field) {
    switch (field) {
        case Field::Button:
            return BUTTONS;
        case Field::Action:
            return ACTIONS;
        case Field::Direction:
            return DIRECTIONS;
        default:
            return KEY_NAMES;
    }
}

std::span<const std::string_view> type_names() {
    return TYPE_NAMES;
}

}  // namespace zv::request_schema
