// The event trace: with ZV_SIM_TRACE naming a file, every event the process posts is appended
// to it as one JSON line, members that do not apply to its type left out, so a host engineer
// can read what a Mac would have received. Written under the world lock, in posting order.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "objects.h"

namespace zv::cg {
namespace {

struct Trace {
    std::FILE* file = nullptr;
    std::chrono::steady_clock::time_point start;
};

// Opened on the first post; kept open for the life of the process (flushed after every line).
Trace& trace() {
    static Trace t = [] {
        Trace opened;
        const char* path = std::getenv("ZV_SIM_TRACE");
        if (path != nullptr && *path != '\0') opened.file = std::fopen(path, "a");
        opened.start = std::chrono::steady_clock::now();
        return opened;
    }();
    return t;
}

const char* type_name(CGEventType type) {
    switch (type) {
        case kCGEventKeyDown:
            return "key_down";
        case kCGEventKeyUp:
            return "key_up";
        case kCGEventFlagsChanged:
            return "flags_changed";
        case kCGEventMouseMoved:
        case kCGEventLeftMouseDragged:
        case kCGEventRightMouseDragged:
        case kCGEventOtherMouseDragged:
            return "mouse_move";
        case kCGEventLeftMouseDown:
        case kCGEventRightMouseDown:
        case kCGEventOtherMouseDown:
            return "mouse_down";
        case kCGEventLeftMouseUp:
        case kCGEventRightMouseUp:
        case kCGEventOtherMouseUp:
            return "mouse_up";
        case kCGEventScrollWheel:
            return "scroll";
        default:
            return nullptr;
    }
}

// The button a mouse event names: left and right by type, the others by the field.
std::int64_t button_of(const ZvCGEvent& e) {
    switch (e.type) {
        case kCGEventLeftMouseDown:
        case kCGEventLeftMouseUp:
        case kCGEventLeftMouseDragged:
            return 0;
        case kCGEventRightMouseDown:
        case kCGEventRightMouseUp:
        case kCGEventRightMouseDragged:
            return 1;
        default:
            return e.fields.get(kCGMouseEventButtonNumber);
    }
}

void append_number(std::string& out, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out += buf;
}

// UTF-16 as a JSON string: pairs become their character in UTF-8, a lone surrogate a \u escape.
void append_string(std::string& out, const UniChar* units, std::size_t n) {
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

}  // namespace

std::string trace_line(const ZvCGEvent& e, double t_ms) {
    const char* type = type_name(e.type);
    const bool key =
        e.type == kCGEventKeyDown || e.type == kCGEventKeyUp || e.type == kCGEventFlagsChanged;
    const bool scroll = e.type == kCGEventScrollWheel;
    const bool mouse = type != nullptr && !key && !scroll;
    const bool press_or_release =
        mouse && e.type != kCGEventMouseMoved && e.type != kCGEventLeftMouseDragged &&
        e.type != kCGEventRightMouseDragged && e.type != kCGEventOtherMouseDragged;
    std::string out = "{\"t_ms\":";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", t_ms);
    out += buf;
    out += ",\"type\":\"";
    out += type != nullptr ? type : "other";
    out += '"';
    if (key) {
        out += ",\"keycode\":" + std::to_string(e.fields.get(kCGKeyboardEventKeycode));
    }
    std::snprintf(buf, sizeof buf, ",\"flags\":%" PRIu64, static_cast<std::uint64_t>(e.flags));
    out += buf;
    if (key && e.text_set) {
        out += ",\"unicode\":";
        append_string(out, e.text.data(), e.text_length);
    }
    if (mouse || scroll) {
        out += ",\"x\":";
        append_number(out, e.location.x);
        out += ",\"y\":";
        append_number(out, e.location.y);
    }
    if (press_or_release) {
        out += ",\"click_state\":" + std::to_string(e.fields.get(kCGMouseEventClickState));
    }
    if (mouse) out += ",\"button\":" + std::to_string(button_of(e));
    // Every integer field set to something other than 0, by number.
    std::array<std::int64_t, cgworld::FIELD_COUNT> fields{};
    e.fields.copy_to(fields);
    out += ",\"fields\":{";
    bool first = true;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f] == 0) continue;
        if (!first) out += ',';
        first = false;
        out += '"' + std::to_string(f) + "\":" + std::to_string(fields[f]);
    }
    out += "}}\n";
    return out;
}

void trace_posted(const ZvCGEvent& event) {
    Trace& t = trace();
    if (t.file == nullptr) return;
    const double t_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t.start)
            .count();
    const std::string line = trace_line(event, t_ms);
    std::fwrite(line.data(), 1, line.size(), t.file);
    std::fflush(t.file);
}

}  // namespace zv::cg
