// Text injection as Unicode keyboard events.
#include <gtest/gtest.h>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "world.h"

namespace zv {
namespace {

namespace w = cgworld;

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
                EXPECT_EQ(e.keycode(), 0);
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
    backend.inject_key(Key::Shift, true, 0);
    backend.inject_key(Key::A, true, MOD_SHIFT);
    w::clear_logs();
    EXPECT_EQ(backend.inject_text("hi"), InjectStatus::Ok);
    EXPECT_EQ(pieces(), std::vector<std::u16string>{u"hi"});
    EXPECT_EQ(backend.state().current_mods(), MOD_SHIFT);
    EXPECT_EQ(backend.state().pressed_keys(), std::vector<Key>{Key::A});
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

TEST_F(Text, PieceLengths) {
    const auto pair_then = [](std::size_t singles_before) {
        std::vector<UniChar> units(singles_before, 'a');
        units.push_back(0xD83D);
        units.push_back(0xDE00);
        units.push_back('b');
        return units;
    };
    EXPECT_EQ(mac::text_piece_lengths({}), std::vector<std::size_t>{0});
    EXPECT_EQ(mac::text_piece_lengths(std::vector<UniChar>(20, 'a')), std::vector<std::size_t>{20});
    EXPECT_EQ(mac::text_piece_lengths(std::vector<UniChar>(41, 'a')),
              (std::vector<std::size_t>{20, 20, 1}));
    // A pair across the boundary moves to the next piece whole.
    EXPECT_EQ(mac::text_piece_lengths(pair_then(19)), (std::vector<std::size_t>{19, 3}));
    EXPECT_EQ(mac::text_piece_lengths(pair_then(18)), (std::vector<std::size_t>{20, 1}));
}

TEST_F(Text, IllFormedUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(mac::to_utf16("a\xFF"
                            "b\xE2\x82"
                            "c\xED\xA0\x80"),
              (std::vector<UniChar>{'a', 0xFFFD, 'b', 0xFFFD, 'c', 0xFFFD}));
}

}  // namespace
}  // namespace zv
