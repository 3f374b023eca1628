#include "text.h"

#include <X11/keysym.h>

#include <algorithm>
#include <unordered_set>

#include <zv/utf8.h>

#include "protocol/keys.h"

namespace zv::x11 {
namespace {

bool skipped_control(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF;
}

}  // namespace

void SlotTable::reset(const std::vector<Lendable>& lendable, int levels) {
    levels_ = levels;
    keys_.clear();
    for (const Lendable& l : lendable) {
        Key key;
        key.code = l.code;
        key.original = l.original;
        key.row.fill(NoSymbol);
        keys_.push_back(std::move(key));
    }
    unsynced_ = 0;
    trailing_ = 0;
    reader_done_ = {};
    slots_done_ = {};
    index();
}

void SlotTable::rebase(const std::vector<Lendable>& lendable, int levels) {
    levels_ = levels;
    // A keycode this table has lent keeps its row as long as it still carries it (Keymap::read
    // says so); one made free again by the change types nothing now; any other key was taken
    // over and is dropped.
    std::vector<Key> kept;
    for (const Key& key : keys_) {
        const auto found = std::find_if(lendable.begin(), lendable.end(),
                                        [&](const Lendable& l) { return l.code == key.code; });
        if (found == lendable.end()) continue;
        kept.push_back(key);
        if (!found->still_lent) {
            kept.back().row.fill(NoSymbol);
            kept.back().lent = false;
        }
    }
    for (const Lendable& l : lendable) {
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const Key& key) { return key.code == l.code; })) {
            Key key;
            key.code = l.code;
            key.original = l.original;
            key.row.fill(NoSymbol);
            kept.push_back(std::move(key));
        }
    }
    keys_ = std::move(kept);
    index();
}

void SlotTable::index() {
    by_sym_.clear();
    for (const Key& key : keys_) {
        if (!key.lent) continue;
        for (int i = 0; i < SLOTS_PER_KEY; ++i) {
            if (key.row[i] == NoSymbol || i % SLOT_LEVELS >= levels_) continue;
            by_sym_.emplace(key.row[i], Slot{key.code, static_cast<std::uint8_t>(i / SLOT_LEVELS),
                                             static_cast<std::uint8_t>(i % SLOT_LEVELS)});
        }
    }
}

const Slot* SlotTable::find(KeySym sym) const {
    const auto found = by_sym_.find(sym);
    return found == by_sym_.end() ? nullptr : &found->second;
}

std::vector<KeyCode> SlotTable::load(const std::vector<KeySym>& round, std::uint8_t active) {
    const std::unordered_set<KeySym> needed(round.begin(), round.end());
    // Free slots in the order they are taken: the active group first (no group change to type
    // them), its levels in order (fewest modifiers first), then the other groups.
    std::vector<std::pair<std::size_t, int>> order;  // (key, slot index)
    for (int g = 0; g < SLOT_GROUPS; ++g) {
        const int group = g == 0 ? active % SLOT_GROUPS : (g <= active ? g - 1 : g);
        for (int level = 0; level < levels_; ++level) {
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                order.emplace_back(k, group * SLOT_LEVELS + level);
            }
        }
    }
    std::vector<bool> changed(keys_.size(), false);
    std::size_t next_free = 0;
    for (const KeySym sym : round) {
        if (by_sym_.count(sym) != 0) continue;
        for (; next_free < order.size(); ++next_free) {
            const auto [k, i] = order[next_free];
            const KeySym held = keys_[k].lent ? keys_[k].row[i] : NoSymbol;
            if (held == NoSymbol || needed.count(held) == 0) break;
        }
        if (next_free == order.size()) break;  // more than capacity(): the caller's fault
        const auto [k, i] = order[next_free++];
        Key& key = keys_[k];
        if (!key.lent) {
            key.row.fill(NoSymbol);
            key.lent = true;
        }
        if (key.row[i] != NoSymbol) by_sym_.erase(key.row[i]);
        key.row[i] = sym;
        by_sym_[sym] = Slot{key.code, static_cast<std::uint8_t>(i / SLOT_LEVELS),
                            static_cast<std::uint8_t>(i % SLOT_LEVELS)};
        changed[k] = true;
    }
    std::vector<KeyCode> out;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        if (!changed[k]) continue;
        // A row is written in the shape's levels only: levels a former shape had go.
        for (int i = 0; i < SLOTS_PER_KEY; ++i) {
            if (i % SLOT_LEVELS >= levels_) keys_[k].row[i] = NoSymbol;
        }
        out.push_back(keys_[k].code);
    }
    return out;
}

const SlotRow& SlotTable::row(KeyCode code) const {
    static const SlotRow NONE = [] {
        SlotRow row;
        row.fill(NoSymbol);
        return row;
    }();
    for (const Key& key : keys_) {
        if (key.code == code) return key.row;
    }
    return NONE;
}

void SlotTable::round_trip_at(Instant at) {
    const Instant start = std::max(reader_done_, at);
    const auto after = [&](std::size_t presses) {
        return start + pace_.per_press * static_cast<std::chrono::milliseconds::rep>(presses);
    };
    if (unsynced_ > trailing_) slots_done_ = after(unsynced_ - trailing_);
    reader_done_ = after(unsynced_);
    unsynced_ = 0;
    trailing_ = 0;
}

void SlotTable::restore(TextKeyboard& keyboard) {
    for (Key& key : keys_) {
        if (!key.lent) continue;
        keyboard.restore(key.code, key.original);
        key.row.fill(NoSymbol);
        key.lent = false;
    }
    by_sym_.clear();
}

std::vector<std::pair<KeyCode, SlotRow>> SlotTable::borrowed() const {
    std::vector<std::pair<KeyCode, SlotRow>> out;
    for (const Key& key : keys_) {
        if (key.lent) out.emplace_back(key.code, key.row);
    }
    return out;
}

bool SlotTable::is_slot(KeyCode code) const {
    return std::any_of(keys_.begin(), keys_.end(),
                       [code](const Key& key) { return key.code == code; });
}

void restore_slots(TextKeyboard& keyboard, SlotTable& slots, bool force,
                   const std::vector<KeyCode>& held) {
    if (!slots.lending()) return;
    if (!slots.synced()) {
        keyboard.round_trip();
        slots.round_trip_at(keyboard.now());
    }
    const Instant ready = slots.mapping_may_change();
    const Instant now = keyboard.now();
    if (now < ready) {
        if (!force) return;
        keyboard.wait_until(std::min(ready, now + MAX_RESTORE_WAIT));
    }
    const KeyboardLocks locks = keyboard.locks();
    for (const KeyCode code : held) keyboard.release(code);
    if (locks.caps) keyboard.lock_caps(false);
    if (locks.group != 0) keyboard.lock_group(0);
    slots.restore(keyboard);
    if (locks.group != 0) keyboard.lock_group(locks.group);
    if (locks.caps) keyboard.lock_caps(true);
    for (const KeyCode code : held) keyboard.press(code);
    keyboard.flush();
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

void set_typing_shift(TextKeyboard& keyboard, const Keymap& keymap, bool& shift_down, bool down) {
    const KeyCode shift_code = keymap.code_of(zv::Key::Shift);
    if (down == shift_down || shift_code == 0) return;
    if (down) {
        keyboard.press(shift_code);
    } else {
        keyboard.release(shift_code);
    }
    shift_down = down;
}

void set_typing_level3(TextKeyboard& keyboard, const Keymap& keymap, bool& level3_down, bool down) {
    const KeyCode code = keymap.slot_shape().level3;
    if (down == level3_down || code == 0) return;
    if (down) {
        keyboard.press(code);
    } else {
        keyboard.release(code);
    }
    level3_down = down;
}

void set_typing_group(TextKeyboard& keyboard, TypingState& typing, std::uint8_t group) {
    if (group == typing.group) return;
    keyboard.lock_group(group);
    typing.group = group;
    typing.group_changed = true;
}

void end_typing(TextKeyboard& keyboard, const Keymap& keymap, TypingState& typing) {
    set_typing_shift(keyboard, keymap, typing.shift_down, false);
    set_typing_level3(keyboard, keymap, typing.level3_down, false);
    if (typing.group_changed) keyboard.lock_group(typing.original_group);
    typing.group_changed = false;
    typing.group = typing.original_group;
}

std::vector<KeySym> TextTyper::plan_round(const Keymap& keymap, const SlotTable& slots,
                                          std::uint8_t group) const {
    std::vector<KeySym> round;
    std::unordered_set<KeySym> seen;
    for (std::size_t i = next_; i < text_.size(); ++i) {
        const char32_t c = text_[i];
        if (skipped_control(c) || keymap.stroke_of(c, group)) continue;
        const KeySym sym = keysym_of_char(c);
        if (seen.count(sym) != 0) continue;
        if (round.size() == slots.capacity()) break;
        seen.insert(sym);
        round.push_back(sym);
    }
    return round;
}

bool TextTyper::type_slice(TextKeyboard& keyboard, const Keymap& keymap, SlotTable& slots,
                           TypingState& typing) {
    const Instant start = keyboard.now();
    std::size_t events = 0;
    const auto set_shift = [&](bool down) {
        if (down != typing.shift_down) {
            ++events;
            if (down) slots.pressed(1);
        }
        set_typing_shift(keyboard, keymap, typing.shift_down, down);
    };
    const auto set_level3 = [&](bool down) {
        if (down != typing.level3_down) {
            ++events;
            if (down) slots.pressed(1);
        }
        set_typing_level3(keyboard, keymap, typing.level3_down, down);
    };
    const auto set_group = [&](std::uint8_t group) {
        if (group != typing.group) ++events;
        set_typing_group(keyboard, typing, group);
    };
    bool alone = false;  // a press that goes alone was sent: the slice ends
    const auto tap = [&](KeyCode code, bool slot = false) {
        keyboard.press(code);
        keyboard.release(code);
        slots.pressed(1, slot);
        events += 2;
        alone = slots.tapped_at(keyboard.now());
    };
    // Room for the next character's events: a group, a Shift and a Level3 change and a tap.
    const auto full = [&] {
        return alone || events + 5 > MAX_SLICE_EVENTS || keyboard.now() - start >= MAX_SLICE_TIME;
    };

    // Under an input method the clients take in a mapping change before the presses after it.
    if (keyboard.now() < slots.presses_may_follow()) {
        keyboard.wait_until(std::min(slots.presses_may_follow(), start + MAX_SLICE_WAIT));
        if (keyboard.now() < slots.presses_may_follow()) {
            keyboard.flush();
            return true;
        }
    }
    while (next_ < text_.size() && !full()) {
        const char32_t c = text_[next_];
        if (c == U'\r' || c == U'\n' || c == U'\t') {
            ++next_;
            if (c == U'\r' && next_ < text_.size() && text_[next_] == U'\n') ++next_;
            const KeyCode code = keymap.code_of(c == U'\t' ? zv::Key::Tab : zv::Key::Enter);
            if (code == 0) {
                ++missed_;
                continue;
            }
            set_shift(false);
            set_level3(false);
            tap(code);
            continue;
        }
        if (skipped_control(c)) {
            ++next_;
            continue;
        }
        if (const auto stroke = keymap.stroke_of(c, typing.group)) {
            ++next_;
            set_group(stroke->group);
            set_level3(false);
            set_shift(stroke->shift);
            tap(stroke->code);
            continue;
        }
        const KeySym sym = keysym_of_char(c);
        if (const Slot* slot = slots.find(sym)) {
            ++next_;
            set_group(slot->group);
            set_level3(slot->level3());
            set_shift(slot->shift());
            tap(slot->code, true);
            continue;
        }
        if (slots.capacity() == 0) {
            ++next_;
            ++missed_;
            continue;
        }
        // A new round: its mapping change starts a slice of its own, once every press so far
        // is handled and decoded.
        if (events > 0) break;
        if (!slots.synced()) {
            keyboard.round_trip();
            slots.round_trip_at(keyboard.now());
        }
        const Instant ready = slots.mapping_may_change();
        if (keyboard.now() < ready) {
            // Waiting under the backend would hold off the hotkey, the watchdog and a stop: end
            // the slice instead, after a bounded wait.
            keyboard.wait_until(std::min(ready, start + MAX_SLICE_WAIT));
            if (keyboard.now() < ready) break;
        }
        // The change is made with the state neutral (Caps Lock is off for the whole text), and
        // the group locked again after it.
        set_shift(false);
        set_level3(false);
        const std::vector<KeyCode> changed =
            slots.load(plan_round(keymap, slots, typing.group), typing.group);
        if (!changed.empty() && typing.group != 0) {
            keyboard.lock_group(0);
            ++events;
        }
        for (const KeyCode code : changed) {
            keyboard.remap(code, slots.row(code), keymap.slot_shape());
            ++events;
        }
        if (!changed.empty() && typing.group != 0) {
            keyboard.lock_group(typing.group);
            ++events;
        }
        if (!changed.empty() && slots.holds_after_remap()) {
            slots.remapped_at(keyboard.now());
            break;
        }
    }
    if (next_ >= text_.size()) {
        set_shift(false);
        set_level3(false);
    }
    keyboard.flush();
    return next_ < text_.size();
}

}  // namespace zv::x11
