// The default source's picture: horizontal luma bands that scroll down, a bright bar that moves
// right, colour bands across, and a block of sRGB red top left in the stream's primaries,
// converted with the stream's matrix; all samples in video range, row padding zero.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "buffers.h"
#include "world_state.h"

namespace zv::sck {

namespace detail {

namespace {

struct VideoRangeYCbCr {
    std::uint8_t y, cb, cr;
};

// R', G', B' in [0, 1] to 8-bit video-range Y'CbCr with the matrix's luma weights.
VideoRangeYCbCr convert(double r, double g, double b, YCbCrMatrix matrix) {
    double kr = 0.2126, kb = 0.0722;
    if (matrix == YCbCrMatrix::bt601) {
        kr = 0.299;
        kb = 0.114;
    } else if (matrix == YCbCrMatrix::smpte240m) {
        kr = 0.212;
        kb = 0.087;
    }
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb));
    const double cr = (r - y) / (2 * (1 - kr));
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
    return {byte(16 + 219 * y), byte(128 + 224 * cb), byte(128 + 224 * cr)};
}

constexpr std::size_t kRedBlock = 16;

}  // namespace

void tag_colour(CVBufferObject& buffer, YCbCrMatrix matrix, Primaries primaries) {
    CFStringRef m = kCVImageBufferYCbCrMatrix_ITU_R_709_2;
    if (matrix == YCbCrMatrix::bt601) m = kCVImageBufferYCbCrMatrix_ITU_R_601_4;
    if (matrix == YCbCrMatrix::smpte240m) m = kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
    buffer.attachments = {
        {kCVImageBufferColorPrimariesKey, primaries == Primaries::srgb
                                              ? kCVImageBufferColorPrimaries_ITU_R_709_2
                                              : kCVImageBufferColorPrimaries_P3_D65},
        {kCVImageBufferYCbCrMatrixKey, m},
    };
}

void render_test_picture(CVBufferObject& buffer, std::uint64_t frame, YCbCrMatrix matrix,
                         Primaries primaries) {
    tag_colour(buffer, matrix, primaries);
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

    // sRGB's red is pure in sRGB; in Display P3's wider primaries it takes some green and blue
    // (its gamma-encoded P3 coordinates).
    const VideoRangeYCbCr red = primaries == Primaries::srgb
                                    ? convert(1, 0, 0, matrix)
                                    : convert(0.9175, 0.2003, 0.1387, matrix);
    const std::size_t blockWidth = std::min(kRedBlock, width);
    for (std::size_t r = 0; r < std::min(kRedBlock, luma.height); ++r) {
        std::memset(luma.storage.get() + r * luma.bytesPerRow, red.y, blockWidth);
    }
    for (std::size_t r = 0; r < std::min(kRedBlock / 2, chroma.height); ++r) {
        std::uint8_t* row = chroma.storage.get() + r * chroma.bytesPerRow;
        for (std::size_t x = 0; x + 1 < std::min(kRedBlock, chroma.width); x += 2) {
            row[x] = red.cb;
            row[x + 1] = red.cr;
        }
    }
}

}  // namespace detail

}  // namespace zv::sck
