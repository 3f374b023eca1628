#include "frame_geometry.h"

#include <algorithm>
#include <cstring>

namespace zv {

std::int64_t even_frame_side(std::int64_t v) {
    return v < 3 ? 2 : (v & ~std::int64_t{1});
}

FrameSize capture_frame_size(std::int64_t display_width, std::int64_t display_height,
                             std::int32_t maxWidth, std::int32_t maxHeight) {
    std::int64_t width = display_width;
    std::int64_t height = display_height;
    if (maxWidth > 0 && maxHeight > 0) {
        double scale =
            std::min(static_cast<double>(maxHeight) / static_cast<double>(display_height),
                     static_cast<double>(maxWidth) / static_cast<double>(display_width));
        scale = std::min(scale, 1.0);
        width = static_cast<std::int64_t>(static_cast<double>(display_width) * scale);
        height = static_cast<std::int64_t>(static_cast<double>(display_height) * scale);
    }
    return {even_frame_side(width), even_frame_side(height)};
}

void pack_plane_rows(std::uint8_t* dst, const std::uint8_t* src, std::size_t src_bytes_per_row,
                     std::size_t width, std::size_t rows) {
    if (src_bytes_per_row == width) {
        std::memcpy(dst, src, width * rows);  // already packed: one block
        return;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        std::memcpy(dst + r * width, src + r * src_bytes_per_row, width);
    }
}

}  // namespace zv
