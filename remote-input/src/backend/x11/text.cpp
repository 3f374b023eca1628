#include "text.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include <zv/utf8.h>

namespace zv::x11 {

bool input_method_present(Display* display) {
    const Atom servers = XInternAtom(display, "XIM_SERVERS", True);
    if (servers == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool present = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), servers, 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        // A server that died leaves its name listed; only an owned selection serves.
        for (unsigned long i = 0; i < count && !present; ++i) {
            present = XGetSelectionOwner(display, static_cast<Atom>(atoms[i])) != None;
        }
    }
    if (data != nullptr) XFree(data);
    return present;
}

void SpareKeys::reset(const std::vector<Lendable>& lendable) {
    slots_.clear();
    by_sym_.clear();
    for (const Lendable& l : lendable)
        slots_.push_back(Slot{l.code, NoSymbol, l.original, {}, false});
    last_press_ = {};
    unsynced_ = false;
}

void SpareKeys::rebase(const std::vector<Lendable>& lendable) {
    // A keycode this cache has lent a character is lendable as long as it still types that
    // character (Keymap::read counts it so); any other slot was taken over and is dropped.
    const auto listed = [&](KeyCode code) {
        return std::any_of(lendable.begin(), lendable.end(),
                           [code](const Lendable& l) { return l.code == code; });
    };
    std::vector<Slot> kept;
    for (const Slot& slot : slots_) {
        if (listed(slot.code)) kept.push_back(slot);
    }
    for (const Lendable& l : lendable) {
        const bool known = std::any_of(kept.begin(), kept.end(),
                                       [&](const Slot& slot) { return slot.code == l.code; });
        if (!known) kept.push_back(Slot{l.code, NoSymbol, l.original, {}, false});
    }
    slots_ = std::move(kept);
    by_sym_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].sym != NoSymbol) by_sym_[slots_[i].sym] = i;
    }
}

void SpareKeys::remap(Display* display, Slot& slot, KeySym sym) {
    // Both levels, so the state of Shift does not matter when it is pressed.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display, slot.code, 2, syms, 1);
    if (slot.sym != NoSymbol) by_sym_.erase(slot.sym);
    slot.sym = sym;
}

void SpareKeys::settle_from_server(Display* display) {
    if (!unsynced_) return;
    // The settle time counts from the moment the server has handled the presses, not from
    // when they were written: a busy server can read a press and the remap after it together.
    XSync(display, False);
    const Instant now = SteadyClock::now();
    for (Slot& slot : slots_) {
        if (slot.unsynced) {
            slot.used = now;
            slot.unsynced = false;
        }
    }
    last_press_ = now;
    unsynced_ = false;
}

std::size_t SpareKeys::slot_for(Display* display, KeySym sym, bool& known) {
    known = false;
    if (const auto found = by_sym_.find(sym); found != by_sym_.end()) {
        known = true;
        return found->second;
    }
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < slots_.size(); ++i) {
        if (slots_[i].used < slots_[oldest].used) oldest = i;
    }
    if (slots_[oldest].unsynced) settle_from_server(display);
    return oldest;
}

Instant SpareKeys::ready_at(Display* display, KeySym sym) {
    if (slots_.empty()) return Instant{};
    bool known = false;
    const std::size_t index = slot_for(display, sym, known);
    return known ? Instant{} : slots_[index].used + settle_;
}

KeyCode SpareKeys::claim(Display* display, KeySym sym) {
    if (slots_.empty()) return 0;
    bool known = false;
    const std::size_t index = slot_for(display, sym, known);
    Slot& slot = slots_[index];
    if (known) return slot.code;
    const Instant ready = slot.used + settle_;
    if (SteadyClock::now() < ready) std::this_thread::sleep_until(ready);
    remap(display, slot, sym);
    by_sym_[sym] = index;
    return slot.code;
}

void SpareKeys::pressed(KeyCode code, Instant at) {
    for (Slot& slot : slots_) {
        if (slot.code == code) {
            slot.used = at;
            slot.unsynced = true;
        }
    }
    last_press_ = at;
    unsynced_ = true;
}

void SpareKeys::restore_if_idle(Display* display, Instant now) {
    if (by_sym_.empty() || now < last_press_ + settle_) return;
    settle_from_server(display);
    if (SteadyClock::now() < last_press_ + settle_) return;
    restore(display);
}

void SpareKeys::restore(Display* display) {
    if (by_sym_.empty()) return;
    settle_from_server(display);
    const Instant ready = last_press_ + settle_;
    if (SteadyClock::now() < ready) std::this_thread::sleep_until(ready);
    for (Slot& slot : slots_) {
        if (slot.sym == NoSymbol) continue;
        if (slot.original.empty()) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, slot.code, 2, none, 1);
        } else {
            XChangeKeyboardMapping(display, slot.code, static_cast<int>(slot.original.size()),
                                   slot.original.data(), 1);
        }
        slot.sym = NoSymbol;
    }
    by_sym_.clear();
    XFlush(display);
}

std::vector<std::pair<KeyCode, KeySym>> SpareKeys::borrowed() const {
    std::vector<std::pair<KeyCode, KeySym>> out;
    for (const Slot& slot : slots_) {
        if (slot.sym != NoSymbol) out.emplace_back(slot.code, slot.sym);
    }
    return out;
}

bool SpareKeys::is_slot(KeyCode code) const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [code](const Slot& slot) { return slot.code == code; });
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = 0;
        const std::size_t length = utf8_decode(s, i, c);
        if (length == 0) {
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

void set_typing_shift(Display* display, const Keymap& keymap, bool& shift_down, bool down) {
    const KeyCode shift_code = keymap.code_of(Key::Shift);
    if (down == shift_down || shift_code == 0) return;
    XTestFakeKeyEvent(display, shift_code, down ? True : False, CurrentTime);
    shift_down = down;
}

void set_typing_group(Display* display, TypingState& typing, std::uint8_t group) {
    if (group == typing.group) return;
    XkbLockGroup(display, XkbUseCoreKbd, group);
    typing.group = group;
    typing.group_changed = true;
}

void end_typing(Display* display, const Keymap& keymap, TypingState& typing) {
    set_typing_shift(display, keymap, typing.shift_down, false);
    if (typing.caps_off) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    if (typing.group_changed) XkbLockGroup(display, XkbUseCoreKbd, typing.original_group);
    typing = TypingState{};
}

bool TextTyper::type_slice(Display* display, const Keymap& keymap, SpareKeys& spares,
                           TypingState& typing) {
    const Instant start = SteadyClock::now();
    std::size_t events = 0;
    const auto set_shift = [&](bool down) {
        if (down != typing.shift_down) ++events;
        set_typing_shift(display, keymap, typing.shift_down, down);
    };
    const auto tap = [&](KeyCode code) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        events += 2;
    };
    // Room for the next character's events: a group and a Shift change and a tap.
    const auto full = [&] {
        return events + 4 > MAX_SLICE_EVENTS || SteadyClock::now() - start >= MAX_SLICE_TIME;
    };

    while (next_ < text_.size() && !full()) {
        const char32_t c = text_[next_];
        if (c == U'\r' || c == U'\n' || c == U'\t') {
            ++next_;
            if (c == U'\r' && next_ < text_.size() && text_[next_] == U'\n') ++next_;
            const KeyCode code = keymap.code_of(c == U'\t' ? Key::Tab : Key::Enter);
            if (code == 0) {
                ++missed_;
                continue;
            }
            set_shift(false);
            tap(code);
            continue;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) {
            ++next_;
            continue;
        }
        if (const auto stroke = keymap.stroke_of(c, typing.group)) {
            ++next_;
            if (stroke->group != typing.group) ++events;
            set_typing_group(display, typing, stroke->group);
            set_shift(stroke->shift);
            tap(stroke->code);
            continue;
        }
        const KeySym sym = keysym_of_char(c);
        const Instant ready = spares.ready_at(display, sym);
        if (SteadyClock::now() < ready) {
            // Waiting under the backend would hold off the hotkey and the watchdog: end the
            // slice instead, or wait a bounded while when nothing was typed yet.
            if (events > 0) break;
            std::this_thread::sleep_until(std::min(ready, start + MAX_SLICE_WAIT));
            if (SteadyClock::now() < ready) break;
        }
        ++next_;
        const KeyCode code = spares.claim(display, sym);
        if (code == 0) {
            ++missed_;
            continue;
        }
        ++events;  // the remap, which every client is told of
        tap(code);
        XFlush(display);
        spares.pressed(code, SteadyClock::now());
    }
    if (next_ >= text_.size()) set_shift(false);
    XFlush(display);
    return next_ < text_.size();
}

}  // namespace zv::x11
