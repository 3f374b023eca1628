// The default source's picture: horizontal luma bands that scroll down, a bright bar that moves
// right, and colour bands across; all samples in video range, row padding zero.
#include <algorithm>
#include <cstring>

#include "buffers.h"
#include "world_state.h"

namespace zv::sck {

namespace detail {

void render_test_picture(CVBufferObject& buffer, std::uint64_t frame) {
    CVBufferObject::Plane& luma = buffer.planes[0];
    const std::size_t width = luma.width;
    const std::size_t barWidth = width / 16 + 1;
    const std::size_t barX = width == 0 ? 0 : (frame * 8) % width;
    for (std::size_t r = 0; r < luma.height; ++r) {
        std::uint8_t* row = luma.storage.get() + r * luma.bytesPerRow;
        std::memset(row, 16 + static_cast<int>((r / 4 + frame * 2) % 200), width);
        std::memset(row + barX, 235, std::min(barWidth, width - barX));
        std::memset(row + width, 0, luma.bytesPerRow - width);
    }
    CVBufferObject::Plane& chroma = buffer.planes[1];
    if (chroma.height == 0) return;
    std::uint8_t* first = chroma.storage.get();
    for (std::size_t x = 0; x + 1 < chroma.width; x += 2) {
        std::size_t band = x * 8 / (chroma.width == 0 ? 1 : chroma.width);
        first[x] = static_cast<std::uint8_t>(64 + band * 16);       // Cb
        first[x + 1] = static_cast<std::uint8_t>(192 - band * 16);  // Cr
    }
    std::memset(first + chroma.width, 0, chroma.bytesPerRow - chroma.width);
    for (std::size_t r = 1; r < chroma.height; ++r) {
        std::memcpy(chroma.storage.get() + r * chroma.bytesPerRow, first, chroma.bytesPerRow);
    }
}

}  // namespace detail

}  // namespace zv::sck
