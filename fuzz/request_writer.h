// Writes a decoded request back as request JSON, in other shapes than it came in: the object
// form with its members reversed, "type" last and unknown members between them, or the array
// form; enumeration values as names or as {"name": null}. Decoding any of these must give the
// same request again.
#pragma once

#include <charconv>
#include <string>
#include <vector>

#include "protocol/reply_encoder.h"

namespace zv::fuzzing {

class RequestWriter {
public:
    RequestWriter(bool array_form, bool enum_objects)
        : array_(array_form), enum_objects_(enum_objects) {}

    std::string write(const Inbound& request) {
        parts_.clear();
        std::visit([this](const auto& m) { add_fields(m); }, request);
        std::string out;
        if (array_) {
            out = "[" + quoted(type_);
            for (const auto& part : parts_) out += "," + part.value;
            return out + "]";
        }
        out = "{\"unknown\":[1,{\"a\":null}]";
        for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) {
            out += "," + quoted(it->name) + ":" + it->value + ",\"x_" + it->name + "\":true";
        }
        return out + ",\"type\":" + quoted(type_) + "}";
    }

private:
    struct Part {
        std::string name;
        std::string value;
    };

    static std::string quoted(std::string_view text) {
        std::string out;
        append_json_string(out, text);
        return out;
    }
    template <class T>
    static std::string number(T value) {
        char buf[32];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    }
    static std::string real(double value) {
        std::string out;
        append_json_double(out, value);
        return out;
    }
    std::string name(std::string_view value) const {
        return enum_objects_ ? "{" + quoted(value) + ":null}" : quoted(value);
    }
    void add(std::string field, std::string value) {
        parts_.push_back({std::move(field), std::move(value)});
    }

    void add_fields(const inbound::Hello& m) {
        type_ = "hello";
        add("seq", number(m.seq));
        add("proto", number(m.proto));
        add("helper_version", quoted(m.helper_version));
        add("platform", quoted(m.platform));
    }
    void add_fields(const inbound::SessionStart& m) {
        type_ = "session_start";
        add("seq", number(m.seq));
        add("session_id", quoted(m.session_id));
        add("token", quoted(m.token));
        add("display_id", number(m.display_id));
        // Left out when true, to exercise the default.
        if (!m.lock_input) add("lock_input", "false");
    }
    void add_fields(const inbound::SessionHeartbeat& m) {
        type_ = "session_heartbeat";
        add("seq", number(m.seq));
        add("token", quoted(m.token));
    }
    void add_fields(const inbound::SessionEnd& m) {
        type_ = "session_end";
        add("seq", number(m.seq));
        add("token", quoted(m.token));
    }
    void add_fields(const inbound::MouseMove& m) {
        type_ = "mouse_move";
        add("seq", number(m.seq));
        add("x", real(m.x));
        add("y", real(m.y));
        add("mods", number(m.mods));
    }
    void add_fields(const inbound::MouseButton& m) {
        type_ = "mouse_button";
        add("seq", number(m.seq));
        add("button", name(wire_name(m.button)));
        add("action", name(wire_name(m.action)));
        add("x", real(m.x));
        add("y", real(m.y));
        add("mods", number(m.mods));
    }
    void add_fields(const inbound::Wheel& m) {
        type_ = "wheel";
        add("seq", number(m.seq));
        add("direction", name(wire_name(m.direction)));
        add("notches", number(m.notches));
        add("x", real(m.x));
        add("y", real(m.y));
        add("mods", number(m.mods));
    }
    void add_fields(const inbound::KeyDown& m) {
        type_ = "key_down";
        add("seq", number(m.seq));
        add("key", name(key_wire_name(m.key)));
        add("mods", number(m.mods));
    }
    void add_fields(const inbound::KeyUp& m) {
        type_ = "key_up";
        add("seq", number(m.seq));
        add("key", name(key_wire_name(m.key)));
        add("mods", number(m.mods));
    }
    void add_fields(const inbound::Text& m) {
        type_ = "text";
        add("seq", number(m.seq));
        add("chars", quoted(m.chars));
    }
    void add_fields(const inbound::StateSync& m) {
        type_ = "state_sync";
        add("seq", number(m.seq));
        std::string keys = "[";
        for (Key key : m.pressed_keys)
            keys += (keys.size() > 1 ? "," : "") + name(key_wire_name(key));
        add("pressed_keys", keys + "]");
        add("mods", number(m.mods));
    }

    bool array_;
    bool enum_objects_;
    std::string type_;
    std::vector<Part> parts_;
};

}  // namespace zv::fuzzing
