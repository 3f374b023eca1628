#include "process/diagnostics_json.h"

#include "protocol/reply_encoder.h"

namespace zv {
namespace {

void newline(std::string& out, std::size_t indent) {
    out.push_back('\n');
    out.append(indent, ' ');
}

}  // namespace

std::string JsonValue::pretty() const {
    std::string out;
    write(out, 0);
    out.push_back('\n');
    return out;
}

void JsonValue::write(std::string& out, std::size_t indent) const {
    struct Visitor {
        std::string& out;
        std::size_t indent;
        void operator()(std::nullptr_t) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(std::uint64_t u) const { out += std::to_string(u); }
        void operator()(double d) const { append_json_double(out, d); }
        void operator()(const std::string& s) const { append_json_string(out, s); }
        void operator()(const Array& items) const {
            if (items.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                newline(out, indent + 2);
                items[i].write(out, indent + 2);
                if (i + 1 < items.size()) out.push_back(',');
            }
            newline(out, indent);
            out.push_back(']');
        }
        void operator()(const Object& members) const {
            if (members.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            std::size_t left = members.size();
            for (const auto& [name, value] : members) {
                newline(out, indent + 2);
                append_json_string(out, name);
                out += ": ";
                value.write(out, indent + 2);
                if (--left > 0) out.push_back(',');
            }
            newline(out, indent);
            out.push_back('}');
        }
    };
    std::visit(Visitor{out, indent}, value_);
}

JsonValue to_json(const Rect& rect) {
    return JsonValue::Object{
        {"left", rect.left}, {"top", rect.top}, {"width", rect.width}, {"height", rect.height}};
}

JsonValue to_json(const DisplayInfo& display) {
    return JsonValue::Object{
        {"id", display.id}, {"bounds", to_json(display.bounds)}, {"scale", display.scale}};
}

JsonValue to_json(const std::vector<DisplayInfo>& displays) {
    JsonValue::Array items;
    items.reserve(displays.size());
    for (const auto& d : displays) items.push_back(to_json(d));
    return items;
}

JsonValue to_json(const PermissionStatus& permission) {
    return JsonValue::Object{{"accessibility", permission.accessibility}};
}

}  // namespace zv
