#include <gtest/gtest.h>

#include <vector>

#include <wayland-client-protocol.h>

#include "capture_geometry.h"

namespace zv::wlroots {
namespace {

TEST(OutputPixels, LayoutRectanglesBecomeThePicturesPixels) {
    struct Case {
        PixelRect logical;
        OutputPlacement output;
        PixelRect pixels;
    };
    const OutputPlacement plain{{0, 0, 1280, 720}, 1280, 720};
    const OutputPlacement second{{1280, 0, 1280, 720}, 1280, 720};
    const OutputPlacement scaled{{1280, 0, 960, 540}, 1920, 1080};   // scale 2
    const OutputPlacement fractional{{0, 0, 1024, 576}, 1280, 720};  // scale 1.25
    const Case cases[] = {
        {{100, 50, 300, 200}, plain, {100, 50, 300, 200}},
        {{-20, -10, 100, 100}, plain, {0, 0, 80, 90}},            // clipped
        {{1300, 10, 100, 100}, plain, {}},                        // on the other output
        {{1300, 10, 100, 100}, second, {20, 10, 100, 100}},
        {{1290, 5, 10, 10}, scaled, {20, 10, 20, 20}},
        {{1, 1, 3, 3}, fractional, {1, 1, 4, 4}},                 // 1.25..5: rounded outwards
        {{0, 0, 2000000000, 2000000000}, plain, {0, 0, 1280, 720}},  // no overflow
        {{10, 10, 10, 10}, {{0, 0, 0, 0}, 1280, 720}, {}},        // unknown placement
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_output_pixels(c.logical, c.output), c.pixels)
            << c.logical.x << "," << c.logical.y << " " << c.logical.width << "x"
            << c.logical.height;
    }
}

// A 4x4 picture: red left half, white right half; the bottom-right quarter is painted black.
TEST(PixelWork, BlackOutAndConversionReadTheRowsTopDownEitherWay) {
    for (bool inverted : {false, true}) {
        std::vector<std::uint8_t> pixels(4 * 4 * 4);
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                std::uint8_t* p = &pixels[static_cast<std::size_t>(row * 16 + col * 4)];
                const bool red = col < 2;
                p[0] = red ? 0 : 255;  // B
                p[1] = red ? 0 : 255;  // G
                p[2] = 255;            // R
                p[3] = 0;
            }
        }
        const XrgbImage image{pixels.data(), 16, 4, 4, inverted};
        fill_black(image, {{2, 2, 2, 2}, {-5, -5, 1, 1}});
        std::vector<std::uint8_t> y(16);
        std::vector<std::uint8_t> uv(8);
        ConversionScratch scratch;
        convert_to_nv12(image, WL_OUTPUT_TRANSFORM_NORMAL, {y.data(), uv.data(), 4, 4}, scratch);
        // Top-down: rows 0-1 red|white, rows 2-3 red|black.
        const int red = 81;
        const int white = 235;
        const int black = 16;
        const int expected[4][4] = {{red, red, white, white},
                                    {red, red, white, white},
                                    {red, red, black, black},
                                    {red, red, black, black}};
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                EXPECT_NEAR(y[static_cast<std::size_t>(row * 4 + col)], expected[row][col], 1)
                    << "inverted " << inverted << " at " << col << "," << row;
            }
        }
    }
}

TEST(PixelWork, OtherSizesAreScaledOddOnesLoseTheirLastRowAndColumn) {
    struct Case {
        int width, height;   // picture
        int fw, fh;          // frame
    };
    for (const Case c : {Case{5, 5, 4, 4}, Case{8, 8, 4, 4}, Case{7, 3, 4, 2}}) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width * c.height * 4), 255);
        const XrgbImage image{pixels.data(), c.width * 4, c.width, c.height, false};
        std::vector<std::uint8_t> y(static_cast<std::size_t>(c.fw * c.fh), 0);
        std::vector<std::uint8_t> uv(static_cast<std::size_t>(c.fw * c.fh / 2), 0);
        ConversionScratch scratch;
        convert_to_nv12(image, WL_OUTPUT_TRANSFORM_NORMAL, {y.data(), uv.data(), c.fw, c.fh},
                        scratch);
        for (auto v : y) EXPECT_NEAR(v, 235, 3) << c.width << "x" << c.height;
        for (auto v : uv) EXPECT_NEAR(v, 128, 3) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace zv::wlroots

namespace zv::wlroots {
namespace {

// A white 8x4 copy of an output with each transform: a rectangle of the upright picture,
// blacked out in the copy, is black where the upright frame shows it and nowhere else.
TEST(PixelWork, BlackOutInTheCopyLandsWhereTheUprightFrameShowsIt) {
    const PixelRect upright{0, 0, 2, 2};  // the upright picture's top-left corner
    for (std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
         transform <= WL_OUTPUT_TRANSFORM_FLIPPED_270; ++transform) {
        const int copy_width = 8;
        const int copy_height = 4;
        std::vector<std::uint8_t> pixels(copy_width * copy_height * 4, 255);
        const XrgbImage image{pixels.data(), copy_width * 4, copy_width, copy_height, false};
        const int width = turns_sideways(transform) ? copy_height : copy_width;
        const int height = turns_sideways(transform) ? copy_width : copy_height;
        fill_black(image, {to_copied_pixels(upright, transform, copy_width, copy_height)});
        std::vector<std::uint8_t> y(static_cast<std::size_t>(width * height));
        std::vector<std::uint8_t> uv(y.size() / 2);
        ConversionScratch scratch;
        convert_to_nv12(image, transform, {y.data(), uv.data(), width, height}, scratch);
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                const bool black = col < 2 && row < 2;
                EXPECT_NEAR(y[static_cast<std::size_t>(row * width + col)], black ? 16 : 235, 1)
                    << "transform " << transform << " at " << col << "," << row;
            }
        }
    }
}

}  // namespace
}  // namespace zv::wlroots
