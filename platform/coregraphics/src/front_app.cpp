// The front application, reading delivered events as an AppKit application does: a press and
// its release make a click whose count is the press's click state (the system's own count,
// which the application trusts); only the dragged event types make a drag, so plain moves
// with a button down are moves; typed text is what key-downs carry as their Unicode string, or,
// for an application that reads key codes, what their key codes type on a US layout.
#include <array>
#include <cstdio>
#include <string>

#include "objects.h"

namespace zv::cg {
namespace {

std::string point(CGPoint p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%g,%g)", p.x, p.y);
    return buf;
}

std::string button_name(std::size_t button) {
    switch (button) {
        case 0:
            return "left";
        case 1:
            return "right";
        case 2:
            return "middle";
        default:
            return "button " + std::to_string(button);
    }
}

std::string click_name(std::int64_t clicks) {
    switch (clicks) {
        case 1:
            return "click";
        case 2:
            return "double-click";
        case 3:
            return "triple-click";
        default:
            return "click";
    }
}

enum class Phase { None, Down, Dragged, Up };

struct MouseReading {
    Phase phase = Phase::None;
    std::int64_t button = 0;
};

// Left and right events name their button by type; the other button's events by the field.
MouseReading read_mouse(const ZvCGEvent& e) {
    const std::int64_t other = e.fields.get(kCGMouseEventButtonNumber);
    switch (e.type) {
        case kCGEventLeftMouseDown:
            return {Phase::Down, 0};
        case kCGEventLeftMouseDragged:
            return {Phase::Dragged, 0};
        case kCGEventLeftMouseUp:
            return {Phase::Up, 0};
        case kCGEventRightMouseDown:
            return {Phase::Down, 1};
        case kCGEventRightMouseDragged:
            return {Phase::Dragged, 1};
        case kCGEventRightMouseUp:
            return {Phase::Up, 1};
        case kCGEventOtherMouseDown:
            return {Phase::Down, other};
        case kCGEventOtherMouseDragged:
            return {Phase::Dragged, other};
        case kCGEventOtherMouseUp:
            return {Phase::Up, other};
        default:
            return {};
    }
}

// What each virtual key code types on a US layout, without and with Shift: every code from 0
// to 127, as the layout has them. Codes no key has (0x44 among them), the modifiers, the
// function keys, the arrows and the editing keys type no character.
struct Typed {
    char16_t plain;
    char16_t shifted;
};
constexpr std::size_t KEY_CODES = 128;
constexpr std::array<Typed, KEY_CODES> layout_table() {
    std::array<Typed, KEY_CODES> t{};
    // Codes 0 to 47, in order; 10 and 36 are filled below.
    constexpr char PLAIN[] = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.";
    constexpr char SHIFTED[] = "ASDFHGZXCV\0BQWERYT!@#$^%+(&_*)}OU{IP\0LJ\"K:|<?NM>";
    static_assert(sizeof PLAIN == 49 && sizeof SHIFTED == 49);
    for (std::size_t i = 0; i + 1 < sizeof PLAIN; ++i) {
        t[i] = {static_cast<char16_t>(PLAIN[i]), static_cast<char16_t>(SHIFTED[i])};
    }
    t[10] = {};              // the ISO section key, absent from the US layout
    t[36] = {u'\r', u'\r'};  // Return
    t[48] = {u'\t', u'\t'};  // Tab
    t[49] = {u' ', u' '};
    t[50] = {u'`', u'~'};
    // The keypad.
    t[65] = {u'.', u'.'};
    t[67] = {u'*', u'*'};
    t[69] = {u'+', u'+'};
    t[75] = {u'/', u'/'};
    t[76] = {u'\r', u'\r'};  // keypad Enter
    t[78] = {u'-', u'-'};
    t[81] = {u'=', u'='};
    const char16_t digits[] = u"01234567";
    for (std::size_t i = 0; i < 8; ++i) t[82 + i] = {digits[i], digits[i]};
    t[91] = {u'8', u'8'};
    t[92] = {u'9', u'9'};
    return t;
}
constexpr std::array<Typed, KEY_CODES> LAYOUT = layout_table();

// What a key-down of `code` types with `flags`: Shift, and Caps Lock (AlphaShift) for letters.
char16_t typed_by(std::int64_t code, CGEventFlags flags) {
    if (code < 0 || code >= static_cast<std::int64_t>(KEY_CODES)) return 0;
    const Typed t = LAYOUT[static_cast<std::size_t>(code)];
    const bool shift = (flags & kCGEventFlagMaskShift) != 0;
    const bool caps = (flags & kCGEventFlagMaskAlphaShift) != 0;
    const bool letter = t.plain >= u'a' && t.plain <= u'z';
    return shift != (caps && letter) ? t.shifted : t.plain;
}

}  // namespace

void FrontApp::reset() {
    actions.clear();
    typed.clear();
    pieces.clear();
    held_ = {};
    reads_key_codes = false;
}

void FrontApp::see(const ZvCGEvent& e, bool record) {
    if (e.type == kCGEventKeyDown) {
        // Command-key presses are shortcuts, not text.
        if ((e.flags & kCGEventFlagMaskCommand) != 0 || !record) return;
        // An application takes each event as it comes: what one key-down carries is one
        // insertion, never joined with the next.
        std::u16string piece;
        if (!reads_key_codes && e.text_set) {
            piece.assign(e.text.begin(), e.text.begin() + static_cast<long>(e.text_length));
        } else if (const char16_t c = typed_by(e.fields.get(kCGKeyboardEventKeycode), e.flags)) {
            // An event without a string of its own types what its key types.
            piece.push_back(c);
        }
        typed += piece;
        pieces.push_back(std::move(piece));
        return;
    }
    if (e.type == kCGEventScrollWheel) {
        if (record) {
            actions.push_back(
                "scroll v=" + std::to_string(e.fields.get(kCGScrollWheelEventDeltaAxis1)) +
                " h=" + std::to_string(e.fields.get(kCGScrollWheelEventDeltaAxis2)));
        }
        return;
    }
    const MouseReading m = read_mouse(e);
    if (m.phase == Phase::None || m.button < 0 || m.button >= static_cast<std::int64_t>(BUTTONS)) {
        return;
    }
    const auto b = static_cast<std::size_t>(m.button);
    Held& h = held_[b];
    switch (m.phase) {
        case Phase::Down:
            h = {true, e.location, e.fields.get(kCGMouseEventClickState), false};
            break;
        case Phase::Dragged:
            if (h.down) h.dragged = true;
            break;
        case Phase::Up:
            if (!h.down) break;
            if (record) {
                if (h.dragged) {
                    actions.push_back("drag " + button_name(b) + " from " + point(h.from) + " to " +
                                      point(e.location));
                } else {
                    std::string a =
                        click_name(h.clicks) + " " + button_name(b) + " at " + point(h.from);
                    if (h.clicks < 1 || h.clicks > 3) {
                        a += " with click count " + std::to_string(h.clicks);
                    }
                    actions.push_back(a);
                }
            }
            h = {};
            break;
        case Phase::None:
            break;
    }
}

}  // namespace zv::cg
