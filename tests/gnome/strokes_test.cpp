// How text is typed on a keymap: the key and the modifier keys of each character's level, from
// keymaps compiled here as mutter would send them.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

#include "backend/wlroots/keymaps.h"
#include "client_keymap.h"

namespace zv::gnome {
namespace {

std::string keymap_text(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string out = text ? text : "";
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return out;
}

constexpr std::uint32_t LEVEL3 = 84;

TEST(StrokeTable, EachCharacterGetsItsKeyAndTheModifierKeysOfItsLevel) {
    const struct {
        const char* layout;
        char32_t c;
        std::uint32_t code;
        std::vector<std::uint32_t> modifiers;
    } cases[] = {
        {"us", U'h', KEY_H, {}},
        {"us", U'H', KEY_H, {KEY_LEFTSHIFT}},
        {"us", U'!', KEY_1, {KEY_LEFTSHIFT}},
        {"us", U'\n', KEY_ENTER, {}},
        {"us", U'\t', KEY_TAB, {}},
        {"de", U'z', KEY_Y, {}},
        {"de", U'Z', KEY_Y, {KEY_LEFTSHIFT}},
        {"de", U'ü', KEY_LEFTBRACE, {}},
        {"de", U'ß', KEY_MINUS, {}},
        // The first key whose first level is ISO_Level3_Shift: <LVL3> (evdev 84) before AltGr.
        {"de", U'@', KEY_Q, {LEVEL3}},
        {"de", U'{', KEY_7, {LEVEL3}},
        {"de", U'|', KEY_102ND, {LEVEL3}},
    };
    for (const auto& c : cases) {
        const StrokeTable table = StrokeTable::from_text(keymap_text(c.layout));
        ASSERT_FALSE(table.empty()) << c.layout;
        const auto stroke = table.stroke_of(*wlroots::keysym_of_char(c.c));
        ASSERT_TRUE(stroke) << c.layout << " U+" << std::hex << std::uint32_t(c.c);
        EXPECT_EQ(stroke->code, c.code) << c.layout << " U+" << std::hex << std::uint32_t(c.c);
        EXPECT_EQ(stroke->modifiers, c.modifiers)
            << c.layout << " U+" << std::hex << std::uint32_t(c.c);
    }
}

TEST(StrokeTable, WhatNoKeyTypesHasNoStroke) {
    const StrokeTable us = StrokeTable::from_text(keymap_text("us"));
    for (const char32_t c : {U'ü', U'π', U'日', U'😀'}) {
        EXPECT_FALSE(us.stroke_of(*wlroots::keysym_of_char(c))) << std::hex << std::uint32_t(c);
    }
    EXPECT_TRUE(StrokeTable::from_text("not a keymap").empty());
}

}  // namespace
}  // namespace zv::gnome
