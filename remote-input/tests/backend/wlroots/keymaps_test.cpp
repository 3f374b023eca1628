// The keymaps the virtual keyboards carry, checked by compiling them as a client would.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/wlroots/keymaps.h"
#include "backend/wlroots/wlroots_backend.h"

namespace zv::wlroots {
namespace {

TEST(WlrootsKeymaps, TextKeymapTypesEachCharacterOnItsOwnKey) {
    const std::u32string chars = U"aA€😀日\t";
    std::vector<std::uint32_t> syms;
    for (const char32_t c : chars) syms.push_back(*keysym_of_char(c));
    const std::string text = text_keymap(syms);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    ASSERT_NE(context, nullptr);
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr) << text;
    xkb_state* state = xkb_state_new(keymap);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const xkb_keycode_t code = static_cast<xkb_keycode_t>(i + 1 + 8);
        EXPECT_EQ(xkb_state_key_get_one_sym(state, code), syms[i]) << i;
        if (chars[i] != U'\t') {
            EXPECT_EQ(xkb_state_key_get_utf32(state, code), chars[i]) << i;
        }
    }
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

// The compositor hands clients the keymap as xkbcommon writes it again; an X server under it
// (Xwayland) compiles that with xkbcomp and types with its default US keymap unless key names,
// types, compatibility, symbols and virtual modifiers all come out.
TEST(WlrootsKeymaps, TextKeymapGivesAnXServerEveryComponentItNeeds) {
    std::vector<std::uint32_t> syms;
    for (const char32_t c : std::u32string(U"H,é世")) syms.push_back(*keysym_of_char(c));
    for (std::uint32_t i = 0; syms.size() < MAX_TEXT_KEYS; ++i) syms.push_back(0x01004e00 + i);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        context, text_keymap(syms).c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr);
    EXPECT_LE(xkb_keymap_max_keycode(keymap), 255u);
    EXPECT_GE(xkb_keymap_min_keycode(keymap), 8u);
    char* forwarded = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    char dir[] = "/tmp/zv-xkm.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string source = std::string(dir) + "/keymap.xkb";
    const std::string compiled = std::string(dir) + "/keymap.xkm";
    {
        std::ofstream out(source);
        out << forwarded;
    }
    std::free(forwarded);
    ASSERT_EQ(std::system(("xkbcomp -w 0 -xkm " + source + " " + compiled).c_str()), 0);
    // The compiled file: a 4-byte version, then type, lowest and highest key code, the number of
    // sections and the mask of those present.
    std::ifstream in(compiled, std::ios::binary);
    unsigned char head[10] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    ASSERT_EQ(in.gcount(), std::streamsize(sizeof head));
    const unsigned present = head[8] | (head[9] << 8);
    const unsigned needed = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6);
    EXPECT_EQ(present & needed, needed) << std::hex << present;
    EXPECT_EQ(head[6], 255u);  // the highest key code X can carry
    std::filesystem::remove_all(dir);
}

TEST(WlrootsKeymaps, LineEndsTypeReturnAndOtherControlsNothing) {
    EXPECT_EQ(keysym_of_char(U'\n'), 0xff0du);
    EXPECT_EQ(keysym_of_char(U'\r'), 0xff0du);
    EXPECT_EQ(keysym_of_char(U'\t'), 0xff09u);
    EXPECT_FALSE(keysym_of_char(U'\x01'));
    EXPECT_FALSE(keysym_of_char(U'\x7f'));
    EXPECT_EQ(keysym_of_char(U'é'), 0xe9u);
    EXPECT_EQ(keysym_of_char(U'😀'), 0x0101f600u);
}

TEST(WlrootsKeymaps, UsKeymapNamesItsModifiers) {
    const UsKeymap& us = us_keymap();
    ASSERT_FALSE(us.text.empty());
    EXPECT_NE(us.shift, 0u);
    EXPECT_NE(us.ctrl, 0u);
    EXPECT_NE(us.alt, 0u);
    EXPECT_NE(us.logo, 0u);
    EXPECT_NE(us.caps, 0u);
    EXPECT_EQ(evdev_of(Key::Meta), unsigned(KEY_LEFTMETA));
    EXPECT_EQ(evdev_of(Key::PrintScreen), unsigned(KEY_SYSRQ));
}

TEST(WlrootsPointerArithmetic, PointsAreGlobalFirstThenClampedIntoTheOutput) {
    DisplayInfo d;
    d.bounds = {100, 50, 800, 600};
    const struct {
        double x, y;
        std::uint32_t ox, oy;
    } cases[] = {
        {1.5, -0.2, 800, 0},  // clamped fractions
        {0.25, 0.5, 200, 300},
        {std::nan(""), 0.0, 0, 0},  // NaN is global 0, left of this output: its left edge
    };
    for (const auto& c : cases) {
        const OutputPoint p = output_point(d, c.x, c.y);
        EXPECT_EQ(p.x, c.ox) << c.x;
        EXPECT_EQ(p.y, c.oy) << c.y;
        EXPECT_EQ(p.width, 800u);
        EXPECT_EQ(p.height, 600u);
    }
    DisplayInfo odd;
    odd.bounds = {0, 0, 801, 600};
    EXPECT_EQ(output_point(odd, 0.5, 0).x, 401u);  // 400.5 rounds away from zero
}

TEST(WlrootsPointerArithmetic, WheelStepsFollowTheDirectionAndAreCapped) {
    const struct {
        WheelDirection direction;
        std::int32_t notches;
        std::uint32_t axis;
        std::int32_t steps;
    } cases[] = {
        {WheelDirection::Up, 2, 0, -2},
        {WheelDirection::Down, 3, 0, 3},
        {WheelDirection::Left, 1, 1, -1},
        {WheelDirection::Right, 4, 1, 4},
        {WheelDirection::Down, -3, 0, -3},
        {WheelDirection::Up, INT32_MIN, 0, 1000},
        {WheelDirection::Right, INT32_MAX, 1, 1000},
    };
    for (const auto& c : cases) {
        const WheelSteps w = wheel_steps(c.direction, c.notches);
        EXPECT_EQ(w.axis, c.axis) << c.notches;
        EXPECT_EQ(w.steps, c.steps) << c.notches;
    }
}

TEST(WlrootsDisplays, ScaleIsPixelsPerLogicalUnitAndTurnedModesSwap) {
    Output o;
    o.global = 7;
    o.mode_width = 2560;
    o.mode_height = 1440;
    o.logical_x = 1280;
    o.logical_width = 1280;
    o.logical_height = 720;
    o.has_logical_size = true;
    DisplayInfo d = display_of(o);
    EXPECT_EQ(d.id, 7u);
    EXPECT_EQ(d.bounds.left, 1280.0);
    EXPECT_EQ(d.scale, 2.0);
    o.transform = 1;  // 90 degrees: 1440 wide in the layout
    o.logical_width = 720;
    o.logical_height = 1280;
    EXPECT_EQ(display_of(o).scale, 2.0);
    o.has_logical_size = false;  // no xdg_output: the mode over the integer scale
    o.transform = 0;
    o.scale = 2;
    d = display_of(o);
    EXPECT_EQ(d.bounds.width, 1280.0);
    EXPECT_EQ(d.scale, 2.0);
}

}  // namespace
}  // namespace zv::wlroots
