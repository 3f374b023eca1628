// The typing rules on a fake keyboard, decoded by a model of the slowest client we type for: it
// reads each press a fixed time after the one before (or after it was sent, if later) and
// decodes it with the mapping in force at that moment, as a client that refetches the mapping
// on MappingNotify does. Nothing here waits for real: the keyboard's clock moves when asked to.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "backend/x11/text.h"

namespace zv::x11 {
namespace {

using namespace std::chrono_literals;

constexpr KeyCode SHIFT = 50;
constexpr KeyCode CTRL = 105;   // off the letters (24 and up)
constexpr KeyCode LEVEL3 = 92;  // ISO_Level3_Shift, setting Mod5
constexpr KeyCode RETURN = 150;
// Letters of a US layout and, in group 2, of a Russian one, on the same keys.
constexpr char32_t LATIN[] = U"qwertyuiopasdfghjklzxcvbnm";
constexpr char32_t CYRILLIC[] = U"йцукенгшщзфывапролдячсмить";

struct Layout {
    Keymap keymap;
    // What a mapped key types: (code, group, shift) -> character.
    std::map<std::tuple<KeyCode, int, bool>, char32_t> types;
};

// `levels`: 4 where the keymap has a Level3 modifier (as Xvfb's does), else 2.
Layout layout(bool with_russian, std::size_t spare, int levels = 4) {
    std::array<KeyCode, KEY_COUNT> positions{};
    positions[key_position(Key::Shift)] = SHIFT;
    positions[key_position(Key::Enter)] = RETURN;
    Layout out;
    std::vector<std::pair<char32_t, KeyStroke>> strokes;
    const int groups = with_russian ? 2 : 1;
    const auto add = [&](KeyCode code, int key_group, char32_t plain, char32_t shifted) {
        // A key with fewer groups than the locked one wraps, as the server brings it in range.
        for (int locked = 0; locked < SLOT_GROUPS; ++locked) {
            if (locked % groups != key_group) continue;
            const auto g = static_cast<std::uint8_t>(locked);
            strokes.push_back({plain, KeyStroke{code, false, g}});
            strokes.push_back({shifted, KeyStroke{code, true, g}});
            out.types[{code, locked, false}] = plain;
            out.types[{code, locked, true}] = shifted;
        }
    };
    for (int i = 0; i < 26; ++i) {
        const auto code = static_cast<KeyCode>(24 + i);
        add(code, 0, LATIN[i], LATIN[i] - 32);
        if (with_russian) add(code, 1, CYRILLIC[i], CYRILLIC[i] - 32);
    }
    add(65, 0, U' ', U' ');
    if (with_russian) add(65, 1, U' ', U' ');
    std::vector<Lendable> lendable;
    for (std::size_t i = 0; i < spare; ++i) lendable.push_back({static_cast<KeyCode>(200 + i), {}});
    const SlotShape shape = levels == 4 ? SlotShape{4, LEVEL3, Mod5Mask, 5} : SlotShape{2, 0, 0, 1};
    out.keymap = Keymap::of(positions, strokes, groups, lendable, shape);
    return out;
}

// The keyboard state a client sees: the modifiers down, the locked group and Caps Lock.
struct KeyState {
    bool shift = false;
    bool level3 = false;
    bool ctrl = false;
    int group = 0;
    bool caps = false;
    bool operator==(const KeyState& o) const {
        return shift == o.shift && level3 == o.level3 && ctrl == o.ctrl && group == o.group &&
               caps == o.caps;
    }
};

std::ostream& operator<<(std::ostream& out, const KeyState& s) {
    return out << "shift " << s.shift << " level3 " << s.level3 << " ctrl " << s.ctrl << " group "
               << s.group << " caps " << s.caps;
}

// The server and one slow client. Every request is timestamped; sending costs a little time.
// The client decodes a press either with the state the press carries (as Xlib does) or with a
// state of its own, as Qt keeps one: started again empty when it reads a keymap change, and set
// to the server's whole state by each state change after it.
class FakeKeyboard final : public TextKeyboard {
public:
    FakeKeyboard(const Layout& layout, std::chrono::microseconds reader_per_press)
        : layout_(layout), per_press_(reader_per_press) {}

    void remap(KeyCode code, const SlotRow& row, const SlotShape& shape) override {
        ++remaps;
        shapes.push_back(shape.levels);
        ++remaps_of[code];
        if (state_.shift || state_.level3) remapped_under_shift = true;
        mapping_changes_.push_back({clock, code, row});
        advance();
    }
    void restore(KeyCode code, const std::vector<KeySym>& original) override {
        ++restores;
        SlotRow none;
        none.fill(NoSymbol);
        EXPECT_TRUE(original.empty());
        mapping_changes_.push_back({clock, code, none});
        advance();
    }
    void press(KeyCode code) override {
        if (!set_modifier(code, true)) {
            presses_.push_back({clock, code, state_.group, state_.shift, state_.level3});
        }
        advance();
    }
    void release(KeyCode code) override {
        set_modifier(code, false);
        advance();
    }
    void lock_group(std::uint8_t group) override {
        ++group_locks;
        KeyState next = state_;
        next.group = group;
        set_state(next);
        advance();
    }
    void lock_caps(bool on) override {
        KeyState next = state_;
        next.caps = on;
        set_state(next);
        advance();
    }
    KeyboardLocks locks() override {
        round_trip();
        return {static_cast<std::uint8_t>(state_.group), state_.caps};
    }
    void round_trip() override {
        ++round_trips;
        clock += 200us;
    }
    void flush() override {}
    Instant now() override { return clock; }
    void wait_until(Instant when) override { clock = std::max(clock, when); }

    // What the slow client decodes from every press so far, with each press's own state or
    // (`own_state`) with the client's.
    std::u32string decoded(bool own_state = false) const {
        std::u32string out;
        Instant reader{};
        for (Press p : presses_) {
            reader = std::max(reader, p.sent) + per_press_;
            if (p.code == RETURN) {
                out += U'\r';
                continue;
            }
            if (own_state) {
                const KeyState seen = own_state_at(p.sent);
                p.group = seen.group;
                p.shift = seen.shift;
                p.level3 = seen.level3;
            }
            if (const auto c = typed(p, reader)) out += *c;
        }
        return out;
    }
    // The state a client that keeps its own has after everything sent so far.
    KeyState own_state() const { return own_state_at(clock + 1h); }
    const KeyState& state() const { return state_; }
    // The presses a mapping change overtook: sent before it, decoded by the client after it.
    std::size_t overtaken() const {
        std::size_t count = 0;
        Instant reader{};
        for (const Press& p : presses_) {
            reader = std::max(reader, p.sent) + per_press_;
            for (const Change& change : mapping_changes_) {
                if (change.code == p.code && change.at > p.sent && change.at <= reader) ++count;
            }
        }
        return count;
    }

    // The shortest time from a mapping change to the next press (none: an hour).
    std::chrono::microseconds least_gap_after_change() const {
        std::chrono::microseconds least = 1h;
        for (const Change& change : mapping_changes_) {
            for (const Press& p : presses_) {
                if (p.sent < change.at) continue;
                least = std::min(least, std::chrono::duration_cast<std::chrono::microseconds>(
                                            p.sent - change.at));
                break;
            }
        }
        return least;
    }

    Instant clock = Instant{} + 1h;
    int remaps = 0;
    int restores = 0;
    int group_locks = 0;
    int round_trips = 0;
    bool remapped_under_shift = false;
    std::map<KeyCode, int> remaps_of;
    std::vector<int> shapes;  // the levels of each remap

private:
    struct Press {
        Instant sent;
        KeyCode code;
        int group;
        bool shift;
        bool level3;
    };
    struct Change {
        Instant at;
        KeyCode code;
        SlotRow row;
    };
    void advance() { clock += 20us; }
    // Whether `code` is a modifier key (its press is a state change, not a character).
    bool set_modifier(KeyCode code, bool down) {
        KeyState next = state_;
        if (code == SHIFT) {
            next.shift = down;
        } else if (code == LEVEL3) {
            next.level3 = down;
        } else if (code == CTRL) {
            next.ctrl = down;
        } else {
            return false;
        }
        set_state(next);
        return true;
    }
    // The server tells clients of a change only.
    void set_state(const KeyState& next) {
        if (next == state_) return;
        state_ = next;
        states_.push_back({clock, state_});
    }
    KeyState own_state_at(Instant at) const {
        Instant since{};
        KeyState seen;
        for (const auto& [when, state] : states_) {
            if (when < at) {
                since = when;
                seen = state;
            }
        }
        for (const Change& change : mapping_changes_) {
            if (change.at < at && change.at > since) return KeyState{};
        }
        return seen;
    }
    std::optional<char32_t> typed(const Press& p, Instant at) const {
        if (const auto found = layout_.types.find({p.code, p.group, p.shift});
            found != layout_.types.end()) {
            // Its Level3 levels type something else (as on most layouts).
            if (p.level3) return std::nullopt;
            return found->second;
        }
        std::optional<SlotRow> row;
        for (const Change& change : mapping_changes_) {
            if (change.code == p.code && change.at <= at) row = change.row;
        }
        if (!row) return std::nullopt;
        const int level = (p.shift ? 1 : 0) + (p.level3 ? 2 : 0);
        if (level >= layout_.keymap.slot_shape().levels) return std::nullopt;
        const KeySym sym = (*row)[p.group * SLOT_LEVELS + level];
        if (sym == NoSymbol) return std::nullopt;
        return sym >= 0x01000000 ? static_cast<char32_t>(sym - 0x01000000)
                                 : static_cast<char32_t>(sym);
    }

    const Layout& layout_;
    std::chrono::microseconds per_press_;
    std::vector<Press> presses_;
    std::vector<Change> mapping_changes_;
    KeyState state_;
    std::vector<std::pair<Instant, KeyState>> states_;

public:
    int group() const { return state_.group; }
    std::set<int> press_groups() const {
        std::set<int> out;
        for (const Press& p : presses_) out.insert(p.group);
        return out;
    }
    // The user's, before typing.
    void set_group(int group) {
        state_.group = group;
        states_.push_back({clock, state_});
        advance();
    }
};

struct Typed {
    std::size_t slices = 0;
    std::size_t missed = 0;
};

// Types `text` to the end, slice after slice, as the backend does.
Typed type_all(FakeKeyboard& keyboard, const Layout& layout, SlotTable& slots,
               const std::u32string& text, std::uint8_t active = 0) {
    TextTyper typer(text);
    TypingState typing;
    typing.group = typing.original_group = active;
    if (slots.capacity() == 0) {
        slots.reset(layout.keymap.lendable(), layout.keymap.slot_shape().levels);
    }
    Typed out;
    while (typer.type_slice(keyboard, layout.keymap, slots, typing)) {
        ++out.slices;
        EXPECT_LT(out.slices, 1'000'000u);
        if (out.slices >= 1'000'000u) break;
    }
    end_typing(keyboard, layout.keymap, typing);
    out.missed = typer.missed();
    return out;
}

std::u32string distinct_cjk(std::size_t count, char32_t first = 0x4E00) {
    std::u32string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char32_t>(first + i);
    return out;
}

// A text of `length` characters mixing letters, spaces and `distinct` characters off the map.
std::u32string mixed(std::size_t length, std::size_t distinct) {
    std::u32string out;
    for (std::size_t i = 0; out.size() < length; ++i) {
        out += LATIN[i % 26];
        if (i % 3 == 0) out += static_cast<char32_t>(0x4E00 + (i * 7) % distinct);
        if (i % 5 == 0) out += U' ';
        if (i % 11 == 0) out += static_cast<char32_t>(0x0410 + i % 32);  // Cyrillic, off a US map
    }
    out.resize(length);
    return out;
}

std::string describe(const std::u32string& want, const std::u32string& got) {
    std::size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first]) ++first;
    return "first difference at " + std::to_string(first) + " of " + std::to_string(want.size()) +
           " (decoded " + std::to_string(got.size()) + ")";
}

struct ExactCase {
    const char* name;
    std::u32string text;
    std::chrono::microseconds reader;  // the client's time per press
};

class TextRounds : public ::testing::TestWithParam<ExactCase> {};

// Under an input method (its shipped pace): a reader as slow as the slowest measured through
// one decodes a text of several rounds exactly, and no press follows a mapping change sooner
// than the pace allows the clients to take the change in.
TEST(TextRoundsUnderInputMethod, SlowReaderDecodesExactlyAndPressesWaitAfterEachChange) {
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 50ms);
    SlotTable slots(XIM_TEXT_PACE);
    const std::u32string text = U"naïve café " + distinct_cjk(320) + U" Hello";
    const Typed typed = type_all(keyboard, us, slots, text);
    EXPECT_EQ(typed.missed, 0u);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == text) << describe(text, got);
    EXPECT_EQ(keyboard.overtaken(), 0u);
    EXPECT_GE(keyboard.remaps, 3);
    EXPECT_GE(keyboard.least_gap_after_change(), XIM_TEXT_PACE.after_remap);
}

// Every text arrives exactly at the shipped pace, for clients as slow as the slowest measured,
// and no mapping change overtakes a press.
TEST_P(TextRounds, SlowestReaderDecodesExactly) {
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, GetParam().reader);
    SlotTable slots;  // the shipped pace
    const Typed typed = type_all(keyboard, us, slots, GetParam().text);
    EXPECT_EQ(typed.missed, 0u);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == GetParam().text) << describe(GetParam().text, got);
    const std::u32string own = keyboard.decoded(true);
    EXPECT_TRUE(own == GetParam().text) << "own state: " << describe(GetParam().text, own);
    EXPECT_EQ(keyboard.overtaken(), 0u);
    EXPECT_FALSE(keyboard.remapped_under_shift);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextRounds,
    ::testing::Values(ExactCase{"Ascii", U"Hello World quick brown fox", 10ms},
                      ExactCase{"FitsTheSlots", U"Hello 世界 Ærøskøbing Łódź Привет", 10ms},
                      ExactCase{"ThreeHundredDistinct", distinct_cjk(320), 10ms},
                      ExactCase{"ThousandMixedAtTenMs", mixed(1000, 200), 10ms},
                      ExactCase{"TwoThousandMixedAtThreeMs", mixed(2000, 400), 3ms},
                      ExactCase{"TwoThousandCjkAtTenMs", distinct_cjk(2000), 10ms},
                      ExactCase{"FastReader", mixed(2000, 400), 0ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextSlots, TextThatFitsLoadsEachKeyOnce) {
    // 19 keys x 4 groups x 4 levels (plain, Shift, Level3, both): 304 characters in one round,
    // each pressed with its level's modifiers (the decoder reads the press's own state).
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable(), us.keymap.slot_shape().levels);
    ASSERT_EQ(slots.capacity(), 304u);
    std::u32string text = distinct_cjk(300);
    text += text;  // typed twice: the second pass finds every character on its slot
    type_all(keyboard, us, slots, text);
    EXPECT_EQ(keyboard.remaps, 19);
    for (const auto& [code, count] : keyboard.remaps_of) EXPECT_EQ(count, 1) << int(code);
    for (const int levels : keyboard.shapes) EXPECT_EQ(levels, 4);
    EXPECT_EQ(keyboard.restores, 0);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == text) << describe(text, got);
    EXPECT_FALSE(keyboard.remapped_under_shift);
}

TEST(TextSlots, WithoutALevel3ModifierSlotsHaveTwoLevels) {
    const Layout us = layout(false, 19, 2);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable(), us.keymap.slot_shape().levels);
    ASSERT_EQ(slots.capacity(), 152u);
    const std::u32string text = distinct_cjk(300) + U"abc";
    const Typed typed = type_all(keyboard, us, slots, text);
    EXPECT_EQ(typed.missed, 0u);
    EXPECT_EQ(keyboard.remaps, 2 * 19);  // two rounds
    for (const int levels : keyboard.shapes) EXPECT_EQ(levels, 2);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == text) << describe(text, got);
    EXPECT_EQ(keyboard.overtaken(), 0u);
}

TEST(TextSlots, LongerTextChangesTheMappingOnlyBetweenRoundsAfterARoundTrip) {
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    type_all(keyboard, us, slots, distinct_cjk(700));  // three rounds
    EXPECT_EQ(keyboard.remaps, 3 * 19);
    EXPECT_GE(keyboard.round_trips, 2);
    EXPECT_EQ(keyboard.overtaken(), 0u);
}

TEST(TextSlots, CharactersOfTheActiveGroupNeedNoGroupChange) {
    // us,ru with Russian active: Russian letters and slot characters are typed in group 2.
    const Layout us_ru = layout(true, 19);
    FakeKeyboard keyboard(us_ru, 10ms);
    keyboard.set_group(1);
    SlotTable slots;
    const std::u32string text = U"привет мир съешь ещё этих Ё 世界 ∑ ";
    const Typed typed = type_all(keyboard, us_ru, slots, text + distinct_cjk(30), 1);
    EXPECT_EQ(typed.missed, 0u);
    // Every press in the active group; the group is unlocked only around the keymap change.
    EXPECT_EQ(keyboard.press_groups(), std::set<int>{1});
    EXPECT_EQ(keyboard.group_locks, 2);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == text + distinct_cjk(30)) << describe(text + distinct_cjk(30), got);
}

TEST(TextSlots, TheUsersStateSurvivesEveryKeymapChange) {
    // us,ru with Russian locked and Caps Lock on; several rounds, and the slots given back
    // while the host holds Shift and Ctrl. A client keeping its own state (Qt) decodes every
    // press right and ends with the server's state.
    const Layout us_ru = layout(true, 19);
    FakeKeyboard keyboard(us_ru, 10ms);
    keyboard.set_group(1);
    SlotTable slots;
    std::u32string text;
    for (int i = 0; i < 4; ++i) text += U"привет мир " + distinct_cjk(250, 0x4E00 + 250 * i);
    const Typed typed = type_all(keyboard, us_ru, slots, text, 1);
    EXPECT_EQ(typed.missed, 0u);
    EXPECT_GE(keyboard.remaps, 4 * 19);
    const std::u32string own = keyboard.decoded(true);
    EXPECT_TRUE(own == text) << "own state: " << describe(text, own);
    // After the text, as the backend leaves it: the host's modifiers pressed again and Caps Lock
    // locked again.
    keyboard.press(SHIFT);
    keyboard.press(CTRL);
    keyboard.lock_caps(true);
    EXPECT_EQ(keyboard.own_state(), keyboard.state());
    restore_slots(keyboard, slots, true, {SHIFT, CTRL});
    EXPECT_GT(keyboard.restores, 0);
    const KeyState user{true, false, true, 1, true};
    EXPECT_EQ(keyboard.state(), user);
    EXPECT_EQ(keyboard.own_state(), user);
}

TEST(TextSlots, GroupTypingLockedIsGivenBackAtTheEnd) {
    const Layout us = layout(false, 1);  // one key: 16 slots, twelve of them in other groups
    FakeKeyboard keyboard(us, 0ms);
    SlotTable slots;
    type_all(keyboard, us, slots, distinct_cjk(16) + U"abc", 0);
    EXPECT_GT(keyboard.group_locks, 0);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == distinct_cjk(16) + U"abc") << describe(distinct_cjk(16) + U"abc", got);
    // The last lock is the user's group again.
    EXPECT_EQ(keyboard.group(), 0);
}

TEST(TextSlots, WithoutSpareKeysAnUntypableCharacterIsSkippedAndTheRestTyped) {
    const Layout us = layout(false, 0);
    FakeKeyboard keyboard(us, 0ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable(), us.keymap.slot_shape().levels);
    const Typed typed = type_all(keyboard, us, slots, U"ab世cd");
    EXPECT_EQ(typed.missed, 1u);
    EXPECT_TRUE(keyboard.decoded() == U"abcd");
}

TEST(TextSlots, SlotsAreGivenBackOnlyOnceTheSlowestReaderIsDone) {
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable(), us.keymap.slot_shape().levels);
    const std::u32string text = mixed(500, 100);
    type_all(keyboard, us, slots, text);
    ASSERT_TRUE(slots.lending());
    // Right after the text: the reader is far behind, nothing is given back.
    restore_slots(keyboard, slots, false);
    EXPECT_EQ(keyboard.restores, 0);
    keyboard.clock = slots.mapping_may_change();
    restore_slots(keyboard, slots, false);
    EXPECT_EQ(keyboard.restores, static_cast<int>(keyboard.remaps));
    EXPECT_FALSE(slots.lending());
    EXPECT_TRUE(keyboard.decoded() == text);
    EXPECT_EQ(keyboard.overtaken(), 0u);
}

TEST(TextSlots, ForcedGiveBackWaitsForReadersAtMostItsLimit) {
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable(), us.keymap.slot_shape().levels);
    type_all(keyboard, us, slots, mixed(2000, 100));
    const Instant before = keyboard.clock;
    restore_slots(keyboard, slots, true);
    EXPECT_FALSE(slots.lending());
    EXPECT_LE(keyboard.clock - before, MAX_RESTORE_WAIT + 1ms);
}

TEST(TextSlots, ASliceNeverWaitsLongerThanItsBound) {
    // A round that must wait for the reader ends its slice instead of waiting it out.
    const Layout us = layout(false, 1);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable(), us.keymap.slot_shape().levels);
    TextTyper typer(distinct_cjk(40));
    TypingState typing;
    for (int i = 0; i < 10'000 && typer.type_slice(keyboard, us.keymap, slots, typing); ++i) {
        const Instant before = keyboard.clock;
        (void)typer.type_slice(keyboard, us.keymap, slots, typing);
        EXPECT_LE(keyboard.clock - before, MAX_SLICE_TIME + MAX_SLICE_WAIT + 5ms);
    }
    end_typing(keyboard, us.keymap, typing);
    EXPECT_TRUE(keyboard.decoded() == distinct_cjk(40));
}

}  // namespace
}  // namespace zv::x11

namespace zv::x11 {
namespace {

TEST(TextSlots, AForeignChangeThatFreedTheKeysLoadsTheirCharactersAgain) {
    const Layout us = layout(false, 2);
    FakeKeyboard keyboard(us, 0ms);
    SlotTable slots;
    type_all(keyboard, us, slots, U"世界");
    ASSERT_NE(slots.find(0x01000000 + U'世'), nullptr);
    // A new layout (setxkbmap) left the same keycodes free: they type nothing now.
    slots.rebase(us.keymap.lendable(), us.keymap.slot_shape().levels);
    EXPECT_EQ(slots.find(0x01000000 + U'世'), nullptr);
    // Still carrying their rows, they keep them.
    std::vector<Lendable> carried = us.keymap.lendable();
    type_all(keyboard, us, slots, U"世界");
    for (Lendable& l : carried) l.still_lent = true;
    slots.rebase(carried, us.keymap.slot_shape().levels);
    EXPECT_NE(slots.find(0x01000000 + U'世'), nullptr);
    EXPECT_TRUE(keyboard.decoded() == U"世界世界");
}

}  // namespace
}  // namespace zv::x11

namespace zv::x11 {
namespace {

TEST(TextSlots, AKeymapThatLostItsLevel3ModifierGoesOnWithTwoLevels) {
    const Layout four = layout(false, 19);
    const Layout two = layout(false, 19, 2);
    FakeKeyboard keyboard(four, 0ms);
    SlotTable slots;
    type_all(keyboard, four, slots, distinct_cjk(300));
    // The same keycodes, still carrying their rows, on a keymap without a Level3 modifier.
    std::vector<Lendable> carried = two.keymap.lendable();
    for (Lendable& l : carried) l.still_lent = true;
    slots.rebase(carried, two.keymap.slot_shape().levels);
    EXPECT_EQ(slots.capacity(), 152u);
    FakeKeyboard fresh(two, 0ms);
    const std::u32string text = distinct_cjk(100, 0x5000);
    const Typed typed = type_all(fresh, two, slots, text);
    EXPECT_EQ(typed.missed, 0u);
    EXPECT_TRUE(fresh.decoded() == text);
    // Every row written has nothing on the levels the shape lacks.
    for (const Lendable& l : carried) {
        const SlotRow& row = slots.row(l.code);
        for (int i = 0; i < SLOTS_PER_KEY; ++i) {
            if (i % SLOT_LEVELS >= 2 && fresh.remaps_of.count(l.code) != 0) {
                EXPECT_EQ(row[i], static_cast<KeySym>(NoSymbol)) << int(l.code) << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zv::x11

namespace zv::x11 {
namespace {

TEST(TextSlots, PressesOfMappedKeysAfterTheLastSlotPressAreNotWaitedFor) {
    // The reader reads in order: once it is past the last press of a slot's key, the presses of
    // mapped keys behind it decode the same whatever the slots hold.
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    std::u32string ascii;
    while (ascii.size() < 2000) ascii += U"the quick brown fox ";
    const std::u32string text = distinct_cjk(304) + ascii + distinct_cjk(300, 0x5000);
    type_all(keyboard, us, slots, text);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == text) << describe(text, got);
    EXPECT_EQ(keyboard.overtaken(), 0u);
    // The second round waits for the slot presses of the first (304 and their modifiers), not
    // for the 2,000 after.
    EXPECT_LT(keyboard.clock - (Instant{} + 1h), 400 * TEXT_PACE.per_press + 2s);
}

}  // namespace
}  // namespace zv::x11
