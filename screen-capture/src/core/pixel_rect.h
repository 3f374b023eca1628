// Rectangles of pixels, and painting them black in a 32-bit picture: what every capture source
// does to hide the windows it must leave out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The common part of two rectangles; empty ({}) when they do not overlap.
PixelRect intersect(const PixelRect& a, const PixelRect& b);

// Paints `rects` black in a width x height picture of 4-byte pixels whose top row starts at
// `top`, `stride` bytes (negative: the rows run bottom to top in memory) to the next row.
// Rectangles are clipped to the picture.
void fill_black_rects(std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
                      const std::vector<PixelRect>& rects);

}  // namespace zv
