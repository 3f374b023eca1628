// Text injection as Unicode keyboard events.
#include <gtest/gtest.h>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "backend/mac/mac_graphemes.h"
#include "world.h"

namespace zv {
namespace {

namespace w = cgworld;
using test::Events;

class Text : public test::BackendWorldTest {
protected:
    // Checks the pairs' shape and returns their pieces.
    std::vector<std::u16string> pieces() {
        const std::vector<w::EventRecord> events = w::delivered();
        EXPECT_EQ(events.size() % 2, 0u);
        std::vector<std::u16string> out;
        for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
            EXPECT_EQ(events[i].type, kCGEventKeyDown);
            EXPECT_EQ(events[i + 1].type, kCGEventKeyUp);
            EXPECT_EQ(events[i].text, events[i + 1].text);
            for (const auto& e : {events[i], events[i + 1]}) {
                EXPECT_EQ(e.keycode(), mac::TEXT_KEYCODE);
                EXPECT_EQ(e.flags, 0u);
                EXPECT_EQ(e.user_data(), mac::OWN_EVENT_MARKER);
            }
            out.push_back(events[i].text);
        }
        return out;
    }

    MacBackend backend;
};

TEST_F(Text, ShortTextIsOnePairAndASurrogatePairStaysInIt) {
    EXPECT_EQ(backend.inject_text("a\xF0\x9F\x98\x80\xC3\xA9"), InjectStatus::Ok);  // a 😀 é
    EXPECT_EQ(pieces(), std::vector<std::u16string>{u"a\xD83D\xDE00\u00E9"});
}

TEST_F(Text, EmptyTextIsStillOnePair) {
    EXPECT_EQ(backend.inject_text(""), InjectStatus::Ok);
    EXPECT_EQ(pieces(), std::vector<std::u16string>{u""});
}

TEST_F(Text, TextCarriesNoModifiersAndLeavesStateAlone) {
    // The system holds Shift (the host's, through a modifier sync) and Caps Lock.
    const DisplayInfo display{1, {0, 0, 1440, 900}, 2.0};
    backend.inject_mouse_move(display, 0.5, 0.5, MOD_SHIFT);
    backend.inject_key(Key::A, true, MOD_SHIFT);
    CGEventRef caps = CGEventCreateKeyboardEvent(nullptr, 57, true);
    CGEventSetType(caps, kCGEventFlagsChanged);
    CGEventSetFlags(caps, kCGEventFlagMaskAlphaShift);
    ASSERT_TRUE(w::feed_hardware(caps));
    CFRelease(caps);
    ASSERT_EQ(CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState), 0x30002u);
    w::clear_logs();
    EXPECT_EQ(backend.inject_text("hi"), InjectStatus::Ok);
    EXPECT_EQ(pieces(), std::vector<std::u16string>{u"hi"});
    EXPECT_EQ(backend.state().current_mods(), MOD_SHIFT);
    EXPECT_EQ(backend.state().pressed_keys(), std::vector<Key>{Key::A});
}

TEST_F(Text, AnApplicationThatReadsKeyCodesGetsNoStrayCharacters) {
    const std::string text = "hello, wörld 😀";
    EXPECT_EQ(backend.inject_text(text), InjectStatus::Ok);
    EXPECT_EQ(w::app_text(), text);
    w::set_app_reads_key_codes(true);
    EXPECT_EQ(backend.inject_text(text), InjectStatus::Ok);
    EXPECT_EQ(w::app_text(), text);  // nothing more
    // Its own keys it reads as it always does.
    backend.inject_key(Key::A, true, 0);
    backend.inject_key(Key::A, false, 0);
    EXPECT_EQ(w::app_text(), text + "a");
}

TEST_F(Text, LongTextArrivesWholeInPiecesThatKeepPairsTogether) {
    std::string utf8;
    std::u16string want;
    for (int i = 0; i < 100; ++i) {
        if (i % 3 == 0) {
            utf8 += "x";
            want += u"x";
        } else {
            utf8 += "\xF0\x9F\x98\x80";  // outside the Basic Multilingual Plane
            want += u"\xD83D\xDE00";
        }
    }
    EXPECT_EQ(backend.inject_text(utf8), InjectStatus::Ok);
    std::u16string got;
    for (const std::u16string& piece : pieces()) {
        EXPECT_LE(piece.size(), 20u);
        EXPECT_FALSE(piece.empty());
        EXPECT_FALSE(piece.back() >= 0xD800 && piece.back() <= 0xDBFF) << "split pair";
        got += piece;
    }
    EXPECT_EQ(got, want);
}

std::vector<UniChar> units_of(std::size_t singles, const std::u16string& then) {
    std::vector<UniChar> units(singles, 'a');
    units.insert(units.end(), then.begin(), then.end());
    return units;
}

TEST_F(Text, PiecesEndOnlyBetweenGraphemeClusters) {
    const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    const std::u16string marks = u"e" + std::u16string(25, u'\u0301');  // one cluster, 26 units
    struct Case {
        const char* what;
        std::vector<UniChar> units;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"empty", {}, {0}},
        {"twenty", units_of(20, u""), {20}},
        {"forty-one", units_of(41, u""), {20, 20, 1}},
        {"pair across the end", units_of(19, u"\U0001F600b"), {19, 3}},
        {"pair at the end", units_of(18, u"\U0001F600b"), {20, 1}},
        {"flag", units_of(18, u"\U0001F1EB\U0001F1F7"), {18, 4}},
        {"two flags", units_of(14, u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"), {18, 4}},
        {"family", units_of(10, family), {10, 11}},
        {"skin tone", units_of(17, u"\U0001F44D\U0001F3FD"), {17, 4}},
        {"combining mark", units_of(19, u"e\u0301"), {19, 2}},
        {"hangul jamo", units_of(19, u"\u1100\u1161\u11A8"), {19, 3}},
        {"line end", units_of(19, u"\r\n"), {19, 2}},
        {"long cluster alone", units_of(5, marks + u"b"), {5, 20, 6, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mac::text_piece_lengths(c.units), c.pieces) << c.what;
    }
}

TEST_F(Text, GraphemeClusters) {
    struct Case {
        std::u16string text;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {u"", {}},
        {u"ab", {1, 1}},
        {u"e\u0301\u0308x", {3, 1}},
        {u"\r\n\n\r", {2, 1, 1}},
        {u"a\u0007\u0301", {1, 1, 1}},                // a mark after a control stands alone
        {u"\U0001F1EB\U0001F1F7\U0001F1E9", {4, 2}},  // the third indicator is unpaired
        {u"\U0001F600\u200D\U0001F600", {5}},
        {u"a\u200Db", {2, 1}},  // a joiner joins pictographs only
        {u"\u2764\uFE0F\u200D\U0001F525", {5}},
        {u"\U0001F44D\U0001F3FD", {4}},
        {u"\uAC01\uAC00\u1100\u1100\u1161\u11A8\u11A8", {1, 1, 5}},  // LVT, LV, then L L V T T
        {u"\uAC00\u11A8", {2}},
        {u"\u0915\u094D\u0937", {3}},  // an Indic conjunct
        {u"\u0600a", {2}},             // a prepended mark
        {u"\xD800x", {1, 1}},          // an unpaired surrogate alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mac::cluster_lengths(std::vector<UniChar>(c.text.begin(), c.text.end())),
                  c.lengths)
            << std::vector<UniChar>(c.text.begin(), c.text.end()).size();
    }
}

TEST_F(Text, LineBreaksAndTabsArePostedAsTheirKeys) {
    EXPECT_EQ(backend.inject_text("a\nb\r\nc\rd\te\x07"
                                  "f\n"),
              InjectStatus::Ok);
    // The application gets what the keys give: Return is "\r".
    EXPECT_EQ(w::app_text(),
              "a\rb\rc\rd\te\x07"
              "f\r");
    EXPECT_EQ(w::app_pieces()[8],
              "e\x07"
              "f");
    EXPECT_EQ(take(), (Events{
                          "keydown 68 flags=0x0", "keyup 68 flags=0x0",  // "a"
                          "keydown 36 flags=0x0", "keyup 36 flags=0x0",  // Return
                          "keydown 68 flags=0x0", "keyup 68 flags=0x0",  // "b"
                          "keydown 36 flags=0x0", "keyup 36 flags=0x0",  // one Return for CR LF
                          "keydown 68 flags=0x0", "keyup 68 flags=0x0",  // "c"
                          "keydown 36 flags=0x0", "keyup 36 flags=0x0",
                          "keydown 68 flags=0x0", "keyup 68 flags=0x0",  // "d"
                          "keydown 48 flags=0x0", "keyup 48 flags=0x0",  // Tab
                          "keydown 68 flags=0x0", "keyup 68 flags=0x0",  // "e", BEL, "f"
                          "keydown 36 flags=0x0", "keyup 36 flags=0x0",
                      }));

    struct Case {
        std::u16string text;
        std::vector<mac::TextStroke> strokes;
    };
    const std::optional<CGKeyCode> text = std::nullopt;
    const std::optional<CGKeyCode> ret = mac::RETURN_KEYCODE;
    const std::optional<CGKeyCode> tab = mac::TAB_KEYCODE;
    const Case cases[] = {
        {u"", {{0, 0, text}}},
        {u"\n", {{0, 1, ret}}},
        {u"\r\n\r\n", {{0, 2, ret}, {2, 2, ret}}},
        {u"\n\r", {{0, 1, ret}, {1, 1, ret}}},
        {u"\t\t", {{0, 1, tab}, {1, 1, tab}}},
        {u"x\u000B\u000C\u0085y", {{0, 5, text}}},  // other controls stay in the string
        {std::u16string(25, u'x') + u"\n", {{0, 20, text}, {20, 5, text}, {25, 1, ret}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mac::text_strokes(std::vector<UniChar>(c.text.begin(), c.text.end())), c.strokes);
    }
}

TEST_F(Text, IllFormedUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(mac::to_utf16("a\xFF"
                            "b\xE2\x82"
                            "c\xED\xA0\x80"),
              (std::vector<UniChar>{'a', 0xFFFD, 'b', 0xFFFD, 'c', 0xFFFD}));
}

}  // namespace
}  // namespace zv
