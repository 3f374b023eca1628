// The typing rules on a fake keyboard, decoded by a model of the slowest client we type for: it
// reads each press a fixed time after the one before (or after it was sent, if later) and
// decodes it with the mapping in force at that moment, as a client that refetches the mapping
// on MappingNotify does. Nothing here waits for real: the keyboard's clock moves when asked to.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <map>
#include <optional>
#include <string>

#include "backend/x11/text.h"

namespace zv::x11 {
namespace {

using namespace std::chrono_literals;

constexpr KeyCode SHIFT = 50;
constexpr KeyCode RETURN = 150;
// Letters of a US layout and, in group 2, of a Russian one, on the same keys.
constexpr char32_t LATIN[] = U"qwertyuiopasdfghjklzxcvbnm";
constexpr char32_t CYRILLIC[] = U"йцукенгшщзфывапролдячсмить";

struct Layout {
    Keymap keymap;
    // What a mapped key types: (code, group, shift) -> character.
    std::map<std::tuple<KeyCode, int, bool>, char32_t> types;
};

Layout layout(bool with_russian, std::size_t spare) {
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
    out.keymap = Keymap::of(positions, strokes, groups, lendable);
    return out;
}

// The server and one slow client. Every request is timestamped; sending costs a little time.
class FakeKeyboard final : public TextKeyboard {
public:
    FakeKeyboard(const Layout& layout, std::chrono::microseconds reader_per_press)
        : layout_(layout), per_press_(reader_per_press) {}

    void remap(KeyCode code, const SlotRow& row) override {
        ++remaps;
        ++remaps_of[code];
        if (shift_) remapped_under_shift = true;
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
        if (code == SHIFT) {
            shift_ = true;
        } else {
            presses_.push_back({clock, code, group_, shift_});
        }
        advance();
    }
    void release(KeyCode code) override {
        if (code == SHIFT) shift_ = false;
        advance();
    }
    void lock_group(std::uint8_t group) override {
        ++group_locks;
        group_ = group;
        advance();
    }
    void round_trip() override {
        ++round_trips;
        clock += 200us;
    }
    void flush() override {}
    Instant now() override { return clock; }
    void wait_until(Instant when) override { clock = std::max(clock, when); }

    // What the slow client decodes from every press so far.
    std::u32string decoded() const {
        std::u32string out;
        Instant reader{};
        for (const Press& p : presses_) {
            reader = std::max(reader, p.sent) + per_press_;
            if (p.code == RETURN) {
                out += U'\r';
                continue;
            }
            if (const auto c = typed(p, reader)) out += *c;
        }
        return out;
    }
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

private:
    struct Press {
        Instant sent;
        KeyCode code;
        int group;
        bool shift;
    };
    struct Change {
        Instant at;
        KeyCode code;
        SlotRow row;
    };
    void advance() { clock += 20us; }
    std::optional<char32_t> typed(const Press& p, Instant at) const {
        if (const auto found = layout_.types.find({p.code, p.group, p.shift});
            found != layout_.types.end()) {
            return found->second;
        }
        std::optional<SlotRow> row;
        for (const Change& change : mapping_changes_) {
            if (change.code == p.code && change.at <= at) row = change.row;
        }
        if (!row) return std::nullopt;
        const KeySym sym = (*row)[p.group * SLOT_LEVELS + (p.shift ? 1 : 0)];
        if (sym == NoSymbol) return std::nullopt;
        return sym >= 0x01000000 ? static_cast<char32_t>(sym - 0x01000000)
                                 : static_cast<char32_t>(sym);
    }

    const Layout& layout_;
    std::chrono::microseconds per_press_;
    std::vector<Press> presses_;
    std::vector<Change> mapping_changes_;
    bool shift_ = false;
    int group_ = 0;

public:
    int group() const { return group_; }
    void set_group(int group) { group_ = group; }  // the user's, before typing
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
    if (slots.capacity() == 0) slots.reset(layout.keymap.lendable());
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
    // 19 keys x 4 groups x 2 levels: 152 characters in one round.
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable());
    ASSERT_EQ(slots.capacity(), 152u);
    std::u32string text = distinct_cjk(150);
    text += text;  // typed twice: the second pass finds every character on its slot
    type_all(keyboard, us, slots, text);
    EXPECT_EQ(keyboard.remaps, 19);
    for (const auto& [code, count] : keyboard.remaps_of) EXPECT_EQ(count, 1) << int(code);
    EXPECT_EQ(keyboard.restores, 0);
}

TEST(TextSlots, LongerTextChangesTheMappingOnlyBetweenRoundsAfterARoundTrip) {
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    type_all(keyboard, us, slots, distinct_cjk(400));  // three rounds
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
    EXPECT_EQ(keyboard.group_locks, 0);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == text + distinct_cjk(30)) << describe(text + distinct_cjk(30), got);
}

TEST(TextSlots, GroupTypingLockedIsGivenBackAtTheEnd) {
    const Layout us = layout(false, 1);  // one key: 8 slots, four of them in other groups
    FakeKeyboard keyboard(us, 0ms);
    SlotTable slots;
    type_all(keyboard, us, slots, distinct_cjk(8) + U"abc", 0);
    EXPECT_GT(keyboard.group_locks, 0);
    const std::u32string got = keyboard.decoded();
    EXPECT_TRUE(got == distinct_cjk(8) + U"abc") << describe(distinct_cjk(8) + U"abc", got);
    // The last lock is the user's group again.
    EXPECT_EQ(keyboard.group(), 0);
}

TEST(TextSlots, WithoutSpareKeysAnUntypableCharacterIsSkippedAndTheRestTyped) {
    const Layout us = layout(false, 0);
    FakeKeyboard keyboard(us, 0ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable());
    const Typed typed = type_all(keyboard, us, slots, U"ab世cd");
    EXPECT_EQ(typed.missed, 1u);
    EXPECT_TRUE(keyboard.decoded() == U"abcd");
}

TEST(TextSlots, SlotsAreGivenBackOnlyOnceTheSlowestReaderIsDone) {
    const Layout us = layout(false, 19);
    FakeKeyboard keyboard(us, 10ms);
    SlotTable slots;
    slots.reset(us.keymap.lendable());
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
    slots.reset(us.keymap.lendable());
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
    slots.reset(us.keymap.lendable());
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
    slots.rebase(us.keymap.lendable());
    EXPECT_EQ(slots.find(0x01000000 + U'世'), nullptr);
    // Still carrying their rows, they keep them.
    std::vector<Lendable> carried = us.keymap.lendable();
    type_all(keyboard, us, slots, U"世界");
    for (Lendable& l : carried) l.still_lent = true;
    slots.rebase(carried);
    EXPECT_NE(slots.find(0x01000000 + U'世'), nullptr);
    EXPECT_TRUE(keyboard.decoded() == U"世界世界");
}

}  // namespace
}  // namespace zv::x11
