// Events as plain objects: type, location, flags, integer fields and a short UTF-16 string.
#include <algorithm>

#include "objects.h"

using zv::cg::world;
using zv::cg::WorldState;

ZvCGEvent::~ZvCGEvent() {
    if (counted) world().live_events.fetch_sub(1);
}

void ZvCGEvent::copy_from(const ZvCGEvent& other) {
    type = other.type;
    location = other.location;
    flags = other.flags;
    fields = other.fields;
    text = other.text;
    text_length = other.text_length;
}

namespace {

// Returns nullptr when the fault switch for this kind of creation is on.
ZvCGEvent* make_event(bool WorldState::*fail, bool at_pointer) {
    WorldState& w = world();
    CGPoint pointer;
    {
        std::lock_guard guard(w.lock);
        if (w.*fail) return nullptr;
        pointer = w.pointer;
    }
    auto* event = new ZvCGEvent;
    event->counted = true;
    w.live_events.fetch_add(1);
    if (at_pointer) event->location = pointer;
    return event;
}

ZvCGEvent& checked(CGEventRef event, const char* what) {
    if (event == nullptr) zv::cg::fatal(what);
    return *event;
}

}  // namespace

extern "C" {

CGEventRef CGEventCreate(CGEventSourceRef) {
    return make_event(&WorldState::fail_empty, true);
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton) {
    ZvCGEvent* event = make_event(&WorldState::fail_mouse, false);
    if (event == nullptr) return nullptr;
    event->type = mouseType;
    event->location = mouseCursorPosition;
    event->fields[kCGMouseEventButtonNumber] = mouseButton;
    return event;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode virtualKey, bool keyDown) {
    ZvCGEvent* event = make_event(&WorldState::fail_keyboard, true);
    if (event == nullptr) return nullptr;
    event->type = keyDown ? kCGEventKeyDown : kCGEventKeyUp;
    event->fields[kCGKeyboardEventKeycode] = virtualKey;
    return event;
}

void CGEventSetType(CGEventRef event, CGEventType type) {
    checked(event, "CGEventSetType(NULL)").type = type;
}

CGEventType CGEventGetType(CGEventRef event) {
    return checked(event, "CGEventGetType(NULL)").type;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
    checked(event, "CGEventSetFlags(NULL)").flags = flags;
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
    return checked(event, "CGEventGetFlags(NULL)").flags;
}

CGPoint CGEventGetLocation(CGEventRef event) {
    return checked(event, "CGEventGetLocation(NULL)").location;
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
    ZvCGEvent& e = checked(event, "CGEventSetIntegerValueField(NULL)");
    if (field < e.fields.size()) e.fields[field] = value;
}

int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
    const ZvCGEvent& e = checked(event, "CGEventGetIntegerValueField(NULL)");
    return field < e.fields.size() ? e.fields[field] : 0;
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString) {
    ZvCGEvent& e = checked(event, "CGEventKeyboardSetUnicodeString(NULL)");
    const std::size_t n =
        unicodeString == nullptr ? 0 : std::min<std::size_t>(stringLength, e.text.size());
    std::copy_n(unicodeString, n, e.text.begin());
    e.text_length = n;
}

void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount maxStringLength,
                                     UniCharCount* actualStringLength, UniChar* unicodeString) {
    const ZvCGEvent& e = checked(event, "CGEventKeyboardGetUnicodeString(NULL)");
    const std::size_t n =
        unicodeString == nullptr ? 0 : std::min<std::size_t>(maxStringLength, e.text_length);
    std::copy_n(e.text.begin(), n, unicodeString);
    if (actualStringLength != nullptr) *actualStringLength = e.text_length;
}

}  // extern "C"
