// Events as plain objects: type, location, flags, integer fields and a short UTF-16 string.
#include <algorithm>

#include "objects.h"

using zv::cg::world;
using zv::cg::WorldState;

namespace zv::cg {

EventFields& EventFields::operator=(const EventFields& other) {
    if (this == &other) return *this;
    count_ = other.count_;
    keys_ = other.keys_;
    values_ = other.values_;
    if (other.table_) {
        if (table_) {
            *table_ = *other.table_;
        } else {
            table_ =
                std::make_unique<std::array<std::int64_t, cgworld::FIELD_COUNT>>(*other.table_);
        }
    } else {
        table_.reset();
    }
    return *this;
}

std::int64_t EventFields::get(CGEventField field) const {
    if (field >= cgworld::FIELD_COUNT) return 0;
    if (table_) return (*table_)[field];
    for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i] == field) return values_[i];
    }
    return 0;
}

void EventFields::set(CGEventField field, std::int64_t value) {
    if (field >= cgworld::FIELD_COUNT) return;
    if (table_) {
        (*table_)[field] = value;
        return;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i] == field) {
            values_[i] = value;
            return;
        }
    }
    if (count_ < INLINE) {
        keys_[count_] = static_cast<std::uint8_t>(field);
        values_[count_] = value;
        ++count_;
        return;
    }
    auto table = std::make_unique<std::array<std::int64_t, cgworld::FIELD_COUNT>>();
    copy_to(*table);
    (*table)[field] = value;
    table_ = std::move(table);
}

void EventFields::copy_to(std::array<std::int64_t, cgworld::FIELD_COUNT>& out) const {
    if (table_) {
        out = *table_;
        return;
    }
    out.fill(0);
    for (std::size_t i = 0; i < count_; ++i) out[keys_[i]] = values_[i];
}

}  // namespace zv::cg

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
    text_set = other.text_set;
}

namespace {

// Keyboard: the pointer position and the system's modifier flags as they stand; SettledPointer:
// the same once the system has handled what was posted before.
enum class Start { Origin, Keyboard, SettledPointer };

// Returns nullptr when the fault switch for this kind of creation is on. An empty event asks
// the system where the pointer is, and the system answers after it has handled what this
// process posted before; other events take the position as it stands.
ZvCGEvent* make_event(std::atomic<bool> WorldState::*fail, Start start) {
    WorldState& w = world();
    if ((w.*fail).load()) return nullptr;
    CGPoint pointer{0, 0};
    CGEventFlags flags = 0;
    if (start != Start::Origin) {
        std::unique_lock guard(w.lock);
        // A tap callback asking would wait for its own verdict.
        if (start == Start::SettledPointer && !zv::cg::on_run_loop_thread()) {
            zv::cg::settle(w, guard);
        }
        pointer = w.pointer;
        if (start != Start::Origin) flags = zv::cg::system_flags(w);
    }
    auto* event = new ZvCGEvent;
    event->counted = true;
    w.live_events.fetch_add(1);
    event->location = pointer;
    event->flags = flags;
    return event;
}

ZvCGEvent& checked(CGEventRef event, const char* what) {
    if (event == nullptr) zv::cg::fatal(what);
    return *event;
}

}  // namespace

extern "C" {

CGEventRef CGEventCreate(CGEventSourceRef) {
    return make_event(&WorldState::fail_empty, Start::SettledPointer);
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton) {
    ZvCGEvent* event = make_event(&WorldState::fail_mouse, Start::Origin);
    if (event == nullptr) return nullptr;
    event->type = mouseType;
    event->location = mouseCursorPosition;
    event->fields.set(kCGMouseEventButtonNumber, mouseButton);
    return event;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode virtualKey, bool keyDown) {
    ZvCGEvent* event = make_event(&WorldState::fail_keyboard, Start::Keyboard);
    if (event == nullptr) return nullptr;
    event->type = keyDown ? kCGEventKeyDown : kCGEventKeyUp;
    event->fields.set(kCGKeyboardEventKeycode, virtualKey);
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
    checked(event, "CGEventSetIntegerValueField(NULL)").fields.set(field, value);
}

int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
    return checked(event, "CGEventGetIntegerValueField(NULL)").fields.get(field);
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString) {
    ZvCGEvent& e = checked(event, "CGEventKeyboardSetUnicodeString(NULL)");
    const std::size_t n =
        unicodeString == nullptr ? 0 : std::min<std::size_t>(stringLength, e.text.size());
    std::copy_n(unicodeString, n, e.text.begin());
    e.text_length = n;
    e.text_set = true;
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
