// A small generic JSON value for the diagnostic documents, written in indented form with the
// members of every object sorted by name (byte order), whatever order they were added in.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/messages.h"

namespace zv {

class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    // std::map keeps members sorted by name, compared byte by byte.
    using Object = std::map<std::string, JsonValue, std::less<>>;

    JsonValue() : value_(nullptr) {}
    JsonValue(bool b) : value_(b) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) JsonValue(T u) : value_(static_cast<std::uint64_t>(u)) {}
    JsonValue(double d) : value_(d) {}
    JsonValue(std::string s) : value_(std::move(s)) {}
    JsonValue(std::string_view s) : value_(std::string(s)) {}
    JsonValue(const char* s) : value_(std::string(s)) {}
    JsonValue(Array a) : value_(std::move(a)) {}
    JsonValue(Object o) : value_(std::move(o)) {}

    // Floats are written as on the wire (2.0, null when not finite); integers in plain decimal.
    // Every member and element sits on a line of its own, indented two spaces per level; empty
    // arrays and objects are [] and {}. The text ends with a line feed.
    std::string pretty() const;

private:
    void write(std::string& out, std::size_t indent) const;

    std::variant<std::nullptr_t, bool, std::uint64_t, double, std::string, Array, Object> value_;
};

JsonValue to_json(const Rect& rect);
JsonValue to_json(const DisplayInfo& display);
JsonValue to_json(const std::vector<DisplayInfo>& displays);
JsonValue to_json(const PermissionStatus& permission);

}  // namespace zv
