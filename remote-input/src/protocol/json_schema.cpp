#include "protocol/json_schema.h"

namespace zv::json_schema {
namespace {

const std::array<std::string_view, KEY_COUNT> KEY_NAMES = [] {
    std::array<std::string_view, KEY_COUNT> all{};
    for (std::size_t i = 0; i < KEY_COUNT; ++i) all[i] = key_wire_name(static_cast<zv::Key>(i));
    return all;
}();

}  // namespace

const json_names::NameIndex<1024> KEY_INDEX = [] {
    json_names::NameIndex<1024> index;
    index.add_all(KEY_NAMES);
    return index;
}();

std::span<const std::string_view> key_names() {
    return KEY_NAMES;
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

}  // namespace zv::json_schema
