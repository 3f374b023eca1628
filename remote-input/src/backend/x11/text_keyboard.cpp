#include "text_keyboard.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <thread>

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

void XTextKeyboard::remap(KeyCode code, const SlotRow& row, const SlotShape& shape) {
    if (!xkb_) {
        xkb_.reset(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
        if (!xkb_ || xkb_->map == nullptr) {
            xkb_.reset();
            // No XKB map to write through: the core request types the plain levels of the
            // first two groups.
            KeySym syms[4] = {row[0], row[1], row[SLOT_LEVELS], row[SLOT_LEVELS + 1]};
            XChangeKeyboardMapping(display_, code, 4, syms, 1);
            ++own_pending_[code];
            return;
        }
    }
    XkbDescPtr xkb = xkb_.get();
    if (code < xkb->min_key_code || code > xkb->max_key_code) return;
    // Room for the row first (the keysyms the key has are copied over), then its shape.
    const bool four = shape.levels == SLOT_LEVELS && shape.type < xkb->map->num_types;
    const int levels = four ? SLOT_LEVELS : 2;
    const int type = four ? shape.type : XkbTwoLevelIndex;
    KeySym* syms = XkbResizeKeySyms(xkb, code, SLOT_GROUPS * levels);
    if (syms == nullptr) return;
    XkbSymMapRec& map = xkb->map->key_sym_map[code];
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        map.kt_index[group] = static_cast<unsigned char>(type);
    }
    map.group_info = XkbSetNumGroups(0, SLOT_GROUPS);
    map.width = static_cast<unsigned char>(levels);
    for (int group = 0; group < SLOT_GROUPS; ++group) {
        for (int level = 0; level < levels; ++level) {
            syms[group * levels + level] = row[group * SLOT_LEVELS + level];
        }
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = code;
    changes.num_key_syms = 1;
    if (XkbChangeMap(display_, xkb, &changes)) ++own_pending_[code];
}

void XTextKeyboard::restore(KeyCode code, const std::vector<KeySym>& original) {
    // The client copy no longer matches: read again at the next remap.
    xkb_.reset();
    ++own_pending_[code];
    if (original.empty()) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display_, code, 2, none, 1);
    } else {
        XChangeKeyboardMapping(display_, code, static_cast<int>(original.size()),
                               const_cast<KeySym*>(original.data()), 1);
    }
}

void XTextKeyboard::press(KeyCode code) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
}

void XTextKeyboard::release(KeyCode code) {
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
}

void XTextKeyboard::lock_group(std::uint8_t group) {
    XkbLockGroup(display_, XkbUseCoreKbd, group);
}

void XTextKeyboard::lock_caps(bool on) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
}

KeyboardLocks XTextKeyboard::locks() {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return {};
    return KeyboardLocks{state.locked_group, (state.locked_mods & LockMask) != 0};
}

void XTextKeyboard::round_trip() {
    XSync(display_, False);
}

void XTextKeyboard::flush() {
    XFlush(display_);
}

Instant XTextKeyboard::now() {
    return SteadyClock::now();
}

void XTextKeyboard::wait_until(Instant when) {
    std::this_thread::sleep_until(when);
}

}  // namespace zv::x11
