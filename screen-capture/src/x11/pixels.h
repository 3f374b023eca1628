// Pixel work on a grabbed picture before it becomes NV12: the excluded windows' visible parts
// painted black, the pointer drawn in, and the conversion (scaled when the frame is smaller).
// Plain functions over buffers, no X connection, so they are tested without a server.
#pragma once

#include <cstdint>
#include <vector>

#include "pixel_rect.h"

namespace zv::x11 {

using zv::intersect;
using zv::PixelRect;

// One window in stacking order, bottom first.
struct StackedWindow {
    PixelRect rect;  // outer rectangle, border included, in the picture's coordinates
    bool excluded = false;
};

// Working memory of excluded_visible_parts, kept from one call to the next.
struct RegionScratch {
    std::vector<int> edges;
    std::vector<int> by_top;
    std::vector<int> active;
    std::vector<std::pair<int, int>> taken;
};

// The parts of the excluded windows that no other window covers: what the picture shows of
// them. Rectangles do not overlap one another. One sweep over the windows' horizontal edges:
// about n log n for windows that do not all overlap one another; allocates only while a scratch
// or `out` grows.
void excluded_visible_parts(const std::vector<StackedWindow>& stack, RegionScratch& scratch,
                            std::vector<PixelRect>& out);
std::vector<PixelRect> excluded_visible_parts(const std::vector<StackedWindow>& stack);

// 32-bit pixels in memory order B, G, R, X (libyuv's "ARGB"), `stride` bytes per row.
struct ArgbImage {
    std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

void fill_black(const ArgbImage& image, const std::vector<PixelRect>& rects);

// The pointer as XFixes hands it: premultiplied ARGB words, row by row.
struct CursorImage {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::uint32_t serial = 0;
};

// Composites the cursor over the picture with its hot spot at (x, y), clipped to the picture.
void draw_cursor(const ArgbImage& image, const CursorImage& cursor, int x, int y);

struct Nv12Planes {
    std::uint8_t* y = nullptr;
    int y_stride = 0;
    std::uint8_t* uv = nullptr;
    int uv_stride = 0;
};

// Converts `source` to a width x height NV12 frame (BT.601 video range) in `planes`. A source
// of the frame's size, or one pixel larger in a side (odd monitors), is converted directly;
// any other size is box-filtered into `scratch` first. Both sides of the frame are even.
void convert_to_nv12(const ArgbImage& source, int width, int height, const Nv12Planes& planes,
                     std::vector<std::uint8_t>& scratch);

// The same, for planes (and scratch) that hold the conversion of this picture as it was before
// the rows of `changed` (picture coordinates) changed: only the frame rows they can affect are
// converted again. Gives the bytes a whole conversion gives.
void convert_changed_rows_to_nv12(const ArgbImage& source, int width, int height,
                                  const Nv12Planes& planes, std::vector<std::uint8_t>& scratch,
                                  const std::vector<PixelRect>& changed);

// Row ranges [first, second) of the rectangles within [0, height), merged where they overlap or
// nearly touch, in order.
std::vector<std::pair<int, int>> row_bands(const std::vector<PixelRect>& rects, int height);

}  // namespace zv::x11
