// The typing rules' keyboard on an X server: XTest presses, XKB group locks, and slot rows set
// through XKB (four groups of the slot shape's type on one keycode per request, so the
// MappingNotify each client receives names that keycode alone).
#pragma once

#include <X11/XKBlib.h>

#include <array>
#include <memory>

#include "text.h"

namespace zv::x11 {

// Whether an XIM input method serves this display (listed on the root and its selection
// owned). One round trip or two.
bool input_method_present(Display* display);

class XTextKeyboard final : public TextKeyboard {
public:
    explicit XTextKeyboard(Display* display) : display_(display) {}

    void remap(KeyCode code, const SlotRow& row, const SlotShape& shape) override;
    void restore(KeyCode code, const std::vector<KeySym>& original) override;
    void press(KeyCode code) override;
    void release(KeyCode code) override;
    void lock_group(std::uint8_t group) override;
    void lock_caps(bool on) override;
    KeyboardLocks locks() override;
    void round_trip() override;
    void flush() override;
    Instant now() override;
    void wait_until(Instant when) override;
    // The mapping changed under us: the copy a row is written through is read again.
    void forget_map() { xkb_.reset(); }
    // Whether a MappingNotify for `code` alone answers a change of ours (each is counted once):
    // another client changing a spare keycode must make the mapping be read again.
    bool take_own(KeyCode code) {
        if (own_pending_[code] == 0) return false;
        --own_pending_[code];
        return true;
    }

private:
    struct FreeKeyboard {
        void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
    };
    Display* display_;
    // The key types and keysyms, read at the first remap: a row is written through it.
    std::unique_ptr<XkbDescRec, FreeKeyboard> xkb_;
    std::array<std::uint32_t, 256> own_pending_{};  // our changes not yet notified, per keycode
};

}  // namespace zv::x11
