#include "text.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include <zv/utf8.h>

namespace zv::x11 {

void SpareKeys::reset(const std::vector<KeyCode>& spare) {
    slots_.clear();
    by_sym_.clear();
    for (const KeyCode code : spare) slots_.push_back(Slot{code, NoSymbol, {}, false});
    last_press_ = {};
    unsynced_ = false;
}

void SpareKeys::rebase(const std::vector<KeyCode>& spare) {
    // A keycode this cache has lent a character is in `spare` as long as it still types that
    // character (Keymap::read counts it so); any other slot was taken over and is dropped.
    std::vector<Slot> kept;
    for (const Slot& slot : slots_) {
        if (std::find(spare.begin(), spare.end(), slot.code) != spare.end()) kept.push_back(slot);
    }
    for (const KeyCode code : spare) {
        const bool known = std::any_of(kept.begin(), kept.end(),
                                       [code](const Slot& slot) { return slot.code == code; });
        if (!known) kept.push_back(Slot{code, NoSymbol, {}, false});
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

KeyCode SpareKeys::claim(Display* display, KeySym sym) {
    if (const auto found = by_sym_.find(sym); found != by_sym_.end()) {
        return slots_[found->second].code;
    }
    if (slots_.empty()) return 0;
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < slots_.size(); ++i) {
        if (slots_[i].used < slots_[oldest].used) oldest = i;
    }
    Slot& slot = slots_[oldest];
    if (slot.unsynced) settle_from_server(display);
    const Instant ready = slot.used + settle_;
    if (SteadyClock::now() < ready) std::this_thread::sleep_until(ready);
    remap(display, slot, sym);
    by_sym_[sym] = oldest;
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
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, slot.code, 2, none, 1);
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

void type_text(Display* display, const Keymap& keymap, SpareKeys& spares,
               std::u32string_view text) {
    XkbStateRec state{};
    const bool caps = XkbGetState(display, XkbUseCoreKbd, &state) == Success &&
                      (state.locked_mods & LockMask) != 0;
    if (caps) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);

    const KeyCode shift_code = keymap.code_of(Key::Shift);
    bool shift_down = false;
    const auto set_shift = [&](bool down) {
        if (down == shift_down || shift_code == 0) return;
        XTestFakeKeyEvent(display, shift_code, down ? True : False, CurrentTime);
        shift_down = down;
    };
    const auto tap = [&](KeyCode code) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' || c == U'\n' || c == U'\t') {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            const KeyCode code = keymap.code_of(c == U'\t' ? Key::Tab : Key::Enter);
            if (code == 0) continue;
            set_shift(false);
            tap(code);
            continue;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) continue;
        if (const auto stroke = keymap.stroke_of(c)) {
            set_shift(stroke->shift);
            tap(stroke->code);
            continue;
        }
        const KeyCode code = spares.claim(display, keysym_of_char(c));
        if (code == 0) continue;
        tap(code);
        XFlush(display);
        spares.pressed(code, SteadyClock::now());
    }
    set_shift(false);
    if (caps) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    XFlush(display);
}

}  // namespace zv::x11
