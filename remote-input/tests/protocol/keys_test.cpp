#include <gtest/gtest.h>

#include "protocol/keys.h"

namespace zv {
namespace {

using A = ModifierAction;

std::vector<A> actions(ModMask from, ModMask to) {
    const ModifierActions got = modifier_actions(from, to);
    return {got.begin(), got.end()};
}

TEST(ModifierActions, ReleasesComeBeforePressesInBitOrder) {
    struct Case {
        ModMask from, to;
        std::vector<A> want;
    };
    const Case cases[] = {
        {0, 0, {}},
        {5, 5, {}},
        {1 + 4, 2, {{0, false}, {2, false}, {1, true}}},
        {0, 15, {{0, true}, {1, true}, {2, true}, {3, true}}},
        {15, 0, {{0, false}, {1, false}, {2, false}, {3, false}}},
        {16, 0, {}},
        {0, 256, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(actions(c.from, c.to), c.want) << c.from << " -> " << c.to;
    }
}

TEST(KeyVocabulary, PositionsIdentifiersAndWireNames) {
    EXPECT_EQ(key_position(Key::Digit0), 26u);
    EXPECT_EQ(key_position(Key::F10), 45u);
    EXPECT_EQ(key_position(Key::CapsLock), 68u);
    EXPECT_EQ(key_wire_name(Key::Digit0), "0");
    EXPECT_EQ(key_identifier(Key::Digit0), "Digit0");
    EXPECT_EQ(key_wire_name(Key::PrintScreen), "print_screen");
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        const Key key = static_cast<Key>(i);
        EXPECT_EQ(key_from_wire_name(key_wire_name(key)), key);
    }
    for (const char* bad : {"A", "Digit0", "f13", "ArrowUp", "3 ", ""}) {
        EXPECT_FALSE(key_from_wire_name(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace zv
