// Frame size and row packing: plain arithmetic over what the display and pixel buffers report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

struct FrameSize {
    std::int64_t width;
    std::int64_t height;
};

// v with its lowest bit cleared, at least 2.
std::int64_t even_frame_side(std::int64_t v);

// The display size scaled down (never up) to fit maxWidth x maxHeight, each side made even;
// a bound <= 0 means no scaling at all.
FrameSize capture_frame_size(std::int64_t display_width, std::int64_t display_height,
                             std::int32_t maxWidth, std::int32_t maxHeight);

// Copies `rows` rows of `width` bytes from a plane with `srcBytesPerRow` stride to `dst`,
// packed to `width` bytes per row.
void pack_plane_rows(std::uint8_t* dst, const std::uint8_t* src, std::size_t src_bytes_per_row,
                     std::size_t width, std::size_t rows);

}  // namespace zv
