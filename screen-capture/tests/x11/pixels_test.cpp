// The picture work without a server: what of an excluded window shows, the pointer's blend,
// and which sizes convert directly.
#include "pixels.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zv::x11 {
namespace {

long area(const std::vector<PixelRect>& rects) {
    return std::accumulate(rects.begin(), rects.end(), 0L, [](long sum, const PixelRect& r) {
        return sum + long{r.width} * r.height;
    });
}

bool covered(const std::vector<PixelRect>& rects, int x, int y) {
    for (const auto& r : rects) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
}

TEST(ExcludedVisibleParts, TakesAwayWhatWindowsAboveCoverAndNothingBelow) {
    struct Case {
        const char* name;
        std::vector<StackedWindow> stack;
        long visible_area;
    };
    const std::vector<Case> cases = {
        {"alone", {{{10, 10, 100, 50}, true}}, 5000},
        {"covered entirely", {{{10, 10, 100, 50}, true}, {{0, 0, 200, 200}, false}}, 0},
        {"below another, untouched", {{{0, 0, 200, 200}, false}, {{10, 10, 100, 50}, true}}, 5000},
        {"hole in the middle", {{{0, 0, 100, 100}, true}, {{25, 25, 50, 50}, false}}, 7500},
        {"corner cut", {{{0, 0, 100, 100}, true}, {{50, 50, 100, 100}, false}}, 7500},
        {"two excluded overlapping", {{{0, 0, 100, 100}, true}, {{50, 0, 100, 100}, true}}, 15000},
        {"excluded above excluded, cover above both",
         {{{0, 0, 100, 100}, true}, {{50, 0, 100, 100}, true}, {{0, 0, 75, 100}, false}},
         7500},
        {"empty window", {{{0, 0, 0, 10}, true}}, 0},
        {"nothing excluded", {{{0, 0, 10, 10}, false}}, 0},
    };
    for (const auto& c : cases) {
        const auto parts = excluded_visible_parts(c.stack);
        EXPECT_EQ(area(parts), c.visible_area) << c.name;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            for (std::size_t j = i + 1; j < parts.size(); ++j) {
                EXPECT_TRUE(intersect(parts[i], parts[j]).empty()) << c.name << ": overlap";
            }
        }
    }
    const auto hole = excluded_visible_parts({{{0, 0, 100, 100}, true}, {{25, 25, 50, 50}, false}});
    EXPECT_TRUE(covered(hole, 24, 50));
    EXPECT_FALSE(covered(hole, 25, 25));
    EXPECT_FALSE(covered(hole, 74, 74));
    EXPECT_TRUE(covered(hole, 75, 74));
}

// Random stacks against the rule itself, pixel by pixel: black exactly where the topmost window
// is excluded, each pixel once; and one scratch reused from stack to stack.
TEST(ExcludedVisibleParts, BlackExactlyWhereTheTopmostWindowIsExcluded) {
    std::uint32_t seed = 7;
    auto next = [&](int below) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(below));
    };
    constexpr int SIDE = 64;
    RegionScratch scratch;
    std::vector<PixelRect> parts;
    for (int round = 0; round < 200; ++round) {
        std::vector<StackedWindow> stack(static_cast<std::size_t>(1 + next(12)));
        for (auto& w : stack) {
            w.rect = {next(SIDE) - 8, next(SIDE) - 8, next(40), next(40)};
            w.excluded = next(2) == 0;
        }
        excluded_visible_parts(stack, scratch, parts);
        std::vector<int> painted(SIDE * SIDE, 0);
        for (const auto& r : parts) {
            for (int y = std::max(0, r.y); y < std::min(SIDE, r.y + r.height); ++y) {
                for (int x = std::max(0, r.x); x < std::min(SIDE, r.x + r.width); ++x) {
                    ++painted[static_cast<std::size_t>(y) * SIDE + x];
                }
            }
        }
        for (int y = 0; y < SIDE; ++y) {
            for (int x = 0; x < SIDE; ++x) {
                bool black = false;
                for (const auto& w : stack) {
                    if (w.rect.empty()) continue;
                    if (x >= w.rect.x && x < w.rect.x + w.rect.width && y >= w.rect.y &&
                        y < w.rect.y + w.rect.height) {
                        black = w.excluded;
                    }
                }
                ASSERT_EQ(painted[static_cast<std::size_t>(y) * SIDE + x], black ? 1 : 0)
                    << "round " << round << " at " << x << "," << y;
            }
        }
    }
}

struct Picture {
    explicit Picture(int w, int h, std::uint32_t pixel)
        : pixels(static_cast<std::size_t>(w) * h, pixel), width(w), height(h) {}
    ArgbImage image() {
        return {reinterpret_cast<std::uint8_t*>(pixels.data()), width * 4, width, height};
    }
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
    }
    std::vector<std::uint32_t> pixels;
    int width;
    int height;
};

TEST(FillBlack, ClipsToThePicture) {
    Picture picture(8, 8, 0xFF336699);
    fill_black(picture.image(), {{-4, -4, 6, 6}, {7, 7, 10, 10}});
    EXPECT_EQ(picture.at(0, 0), 0u);
    EXPECT_EQ(picture.at(1, 1), 0u);
    EXPECT_EQ(picture.at(2, 2), 0x336699u);
    EXPECT_EQ(picture.at(7, 7), 0u);
    EXPECT_EQ(picture.at(6, 7), 0x336699u);
}

TEST(DrawCursor, PremultipliedOverWithTheHotSpotAtThePointer) {
    Picture picture(16, 16, 0xFF0000FF);  // blue
    CursorImage cursor;
    cursor.width = 3;
    cursor.height = 1;
    cursor.xhot = 1;
    cursor.yhot = 0;
    // Opaque white, transparent, half-transparent red (premultiplied: 0x80 red at alpha 0x80).
    cursor.pixels = {0xFFFFFFFF, 0x00000000, 0x80800000};
    draw_cursor(picture.image(), cursor, 5, 3);
    EXPECT_EQ(picture.at(4, 3), 0xFFFFFFu);
    EXPECT_EQ(picture.at(5, 3), 0x0000FFu);
    EXPECT_EQ(picture.at(6, 3), 0x80007Fu);  // 0x80 red over 0xFF blue kept at 127/255
    EXPECT_EQ(picture.at(7, 3), 0x0000FFu);

    // Half outside the picture: the rest is drawn, nothing is written outside.
    draw_cursor(picture.image(), cursor, 0, 15);
    EXPECT_EQ(picture.at(0, 15), 0x0000FFu);
    draw_cursor(picture.image(), cursor, 16, 0);
    EXPECT_EQ(picture.at(15, 0), 0xFFFFFFu);
}

TEST(ConvertToNv12, ScalesOnlyWhenTheSizeDiffersByMoreThanTheOddPixel) {
    std::vector<std::uint8_t> scratch;
    for (auto [sw, sh, w, h, scaled] :
         std::vector<std::tuple<int, int, int, int, bool>>{{64, 32, 64, 32, false},
                                                           {65, 33, 64, 32, false},
                                                           {128, 64, 64, 32, true},
                                                           {66, 32, 64, 32, true}}) {
        Picture picture(sw, sh, 0xFF336699);
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 3 / 2, 0xAA);
        scratch.clear();
        convert_to_nv12(picture.image(), w, h, {frame.data(), w, frame.data() + w * h, w}, scratch);
        EXPECT_EQ(!scratch.empty(), scaled) << sw << "x" << sh;
        EXPECT_NEAR(frame[0], 95, 1);
        EXPECT_NEAR(frame[static_cast<std::size_t>(w) * h - 1], 95, 1);
        EXPECT_NEAR(frame[static_cast<std::size_t>(w) * h], 158, 1);
        EXPECT_NEAR(frame.back(), 102, 1);
    }
}

}  // namespace
}  // namespace zv::x11

namespace zv::x11 {
namespace {

TEST(ConvertChangedRows, GivesTheBytesOfAWholeConversion) {
    // Unscaled, the odd extra pixel, and two scalings (box and its bilinear fall-back).
    for (auto [sw, sh, w, h] : std::vector<std::tuple<int, int, int, int>>{{640, 360, 640, 360},
                                                                           {641, 361, 640, 360},
                                                                           {1280, 720, 640, 360},
                                                                           {960, 540, 640, 360}}) {
        Picture picture(sw, sh, 0);
        std::uint32_t seed = 12345;
        for (auto& p : picture.pixels) p = (seed = seed * 1664525u + 1013904223u);
        const std::size_t frame_size = static_cast<std::size_t>(w) * h * 3 / 2;
        std::vector<std::uint8_t> kept(frame_size);
        std::vector<std::uint8_t> kept_scratch;
        const Nv12Planes kept_planes{kept.data(), w, kept.data() + w * h, w};
        convert_to_nv12(picture.image(), w, h, kept_planes, kept_scratch);

        // Two changed areas, one at an odd row, one at the bottom edge.
        const std::vector<PixelRect> changed = {{10, 37, 50, 21}, {sw - 30, sh - 9, 30, 9}};
        for (const auto& r : changed) {
            for (int y = r.y; y < r.y + r.height; ++y) {
                for (int x = r.x; x < r.x + r.width; ++x)
                    picture.pixels[static_cast<std::size_t>(y) * sw + x] ^= 0x00FFFFFF;
            }
        }
        convert_changed_rows_to_nv12(picture.image(), w, h, kept_planes, kept_scratch, changed);

        std::vector<std::uint8_t> whole(frame_size);
        std::vector<std::uint8_t> whole_scratch;
        convert_to_nv12(picture.image(), w, h, {whole.data(), w, whole.data() + w * h, w},
                        whole_scratch);
        EXPECT_EQ(kept, whole) << sw << "x" << sh << " -> " << w << "x" << h;
    }
}

TEST(RowBands, MergesOverlappingAndNearBandsWithinTheHeight) {
    using Bands = std::vector<std::pair<int, int>>;
    EXPECT_EQ(row_bands({}, 100), Bands{});
    EXPECT_EQ(row_bands({{0, 50, 5, 10}, {0, 0, 5, 10}}, 100), (Bands{{0, 10}, {50, 60}}));
    EXPECT_EQ(row_bands({{0, 0, 5, 10}, {0, 20, 5, 10}}, 100), (Bands{{0, 30}}));
    EXPECT_EQ(row_bands({{0, -5, 5, 10}, {0, 95, 5, 10}, {0, 200, 5, 5}}, 100),
              (Bands{{0, 5}, {95, 100}}));
}

}  // namespace
}  // namespace zv::x11
