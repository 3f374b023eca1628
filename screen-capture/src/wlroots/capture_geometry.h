// Rectangles and the pixel work on a copied output picture: excluded windows painted black and
// the conversion to the library's NV12 frame. Plain functions over buffers, tested without a
// compositor.
#pragma once

#include <cstdint>
#include <vector>

#include "pixel_rect.h"

namespace zv::wlroots {

using zv::PixelRect;

// Where an output sits in the layout (logical units) and how many pixels its picture has.
struct OutputPlacement {
    PixelRect logical;
    int pixel_width = 0;
    int pixel_height = 0;
};

// A layout rectangle as the output's pixels it covers, rounded outwards (a scaled output must
// not leave a sliver of an excluded window), clipped to the picture. Empty when it misses it.
PixelRect to_output_pixels(const PixelRect& logical, const OutputPlacement& output);

// 32-bit pixels in memory order B, G, R, X (wl_shm XRGB8888 on a little-endian machine).
struct XrgbImage {
    std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    bool y_inverted = false;  // the rows run bottom to top
};

// A wl_output transform (WL_OUTPUT_TRANSFORM_*) that lays the picture's width along the
// output's height.
bool turns_sideways(std::int32_t transform);

// The copied picture of an output with transform `transform`, `width` x `height` as copied,
// turned upright: a rectangle of the upright picture as the copied picture's pixels it covers.
PixelRect to_copied_pixels(const PixelRect& upright, std::int32_t transform, int width, int height);

// Paints `rects` (picture coordinates, top-down) black.
void fill_black(const XrgbImage& image, const std::vector<PixelRect>& rects);

struct Nv12Destination {
    std::uint8_t* y = nullptr;
    std::uint8_t* uv = nullptr;
    int width = 0;  // even; both planes are `width` bytes a row
    int height = 0;
};

// Converts the picture, turned upright by `transform`, to the destination's size, BT.601 video
// range: directly when the sizes match or the picture is one pixel larger in a side (odd
// outputs lose that row or column), box-filtered otherwise. `scratch` holds the turned and
// scaled pictures between the steps.
struct ConversionScratch {
    std::vector<std::uint8_t> upright;
    std::vector<std::uint8_t> mirrored;
    std::vector<std::uint8_t> scaled;
};
void convert_to_nv12(const XrgbImage& image, std::int32_t transform,
                     const Nv12Destination& destination, ConversionScratch& scratch);

}  // namespace zv::wlroots
