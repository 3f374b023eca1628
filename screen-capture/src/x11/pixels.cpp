#include "pixels.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

namespace zv::x11 {
namespace {

// a minus b as up to four bands that do not overlap.
void subtract(const PixelRect& a, const PixelRect& b, std::vector<PixelRect>& out) {
    const PixelRect cut = intersect(a, b);
    if (cut.empty()) {
        out.push_back(a);
        return;
    }
    const int aRight = a.x + a.width;
    const int aBottom = a.y + a.height;
    const int cutRight = cut.x + cut.width;
    const int cutBottom = cut.y + cut.height;
    if (cut.y > a.y) out.push_back({a.x, a.y, a.width, cut.y - a.y});
    if (cutBottom < aBottom) out.push_back({a.x, cutBottom, a.width, aBottom - cutBottom});
    if (cut.x > a.x) out.push_back({a.x, cut.y, cut.x - a.x, cut.height});
    if (cutRight < aRight) out.push_back({cutRight, cut.y, aRight - cutRight, cut.height});
}

}  // namespace

std::vector<PixelRect> excluded_visible_parts(const std::vector<StackedWindow>& stack) {
    std::vector<PixelRect> result;
    std::vector<PixelRect> parts;
    std::vector<PixelRect> next;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (!stack[i].excluded || stack[i].rect.empty()) continue;
        parts.assign(1, stack[i].rect);
        for (std::size_t j = i + 1; j < stack.size() && !parts.empty(); ++j) {
            if (stack[j].excluded) continue;  // black over black: nothing to take away
            next.clear();
            for (const auto& part : parts) subtract(part, stack[j].rect, next);
            parts.swap(next);
        }
        // Keep the result free of overlaps with earlier excluded windows' parts, so nothing
        // is painted twice.
        for (const auto& done : result) {
            next.clear();
            for (const auto& part : parts) subtract(part, done, next);
            parts.swap(next);
        }
        result.insert(result.end(), parts.begin(), parts.end());
    }
    return result;
}

void fill_black(const ArgbImage& image, const std::vector<PixelRect>& rects) {
    fill_black_rects(image.data, image.stride, image.width, image.height, rects);
}

void draw_cursor(const ArgbImage& image, const CursorImage& cursor, int x, int y) {
    const int left = x - cursor.xhot;
    const int top = y - cursor.yhot;
    const PixelRect r =
        intersect({left, top, cursor.width, cursor.height}, {0, 0, image.width, image.height});
    if (r.empty()) return;
    for (int row = r.y; row < r.y + r.height; ++row) {
        std::uint8_t* dst = image.data + static_cast<std::ptrdiff_t>(row) * image.stride + r.x * 4;
        const std::uint32_t* src = cursor.pixels.data() +
                                   static_cast<std::size_t>(row - top) * cursor.width +
                                   (r.x - left);
        for (int col = 0; col < r.width; ++col, dst += 4) {
            const std::uint32_t p = src[col];
            const std::uint32_t alpha = p >> 24;
            if (alpha == 0) continue;
            const std::uint32_t keep = 255 - alpha;
            // Premultiplied "over": source + destination * (1 - alpha).
            dst[0] = static_cast<std::uint8_t>((p & 0xFF) + (dst[0] * keep + 127) / 255);
            dst[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + (dst[1] * keep + 127) / 255);
            dst[2] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + (dst[2] * keep + 127) / 255);
        }
    }
}

namespace {

bool converts_directly(const ArgbImage& source, int width, int height) {
    return (source.width == width || source.width == width + 1) &&
           (source.height == height || source.height == height + 1);
}

// Frame rows [top, bottom) from picture rows (already scaled into scratch when not direct).
void convert_band(const std::uint8_t* argb, int stride, int width, const Nv12Planes& planes,
                  int top, int bottom) {
    libyuv::ARGBToNV12(argb + static_cast<std::ptrdiff_t>(top) * stride, stride,
                       planes.y + static_cast<std::ptrdiff_t>(top) * planes.yStride, planes.yStride,
                       planes.uv + static_cast<std::ptrdiff_t>(top / 2) * planes.uvStride,
                       planes.uvStride, width, bottom - top);
}

}  // namespace

std::vector<std::pair<int, int>> row_bands(const std::vector<PixelRect>& rects, int height) {
    std::vector<std::pair<int, int>> bands;
    for (const auto& r : rects) {
        if (r.empty()) continue;
        const int top = std::max(0, r.y);
        const int bottom = std::min(height, r.y + r.height);
        if (top < bottom) bands.emplace_back(top, bottom);
    }
    std::sort(bands.begin(), bands.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& band : bands) {
        // Bands a few rows apart cost less as one conversion than as two.
        if (!merged.empty() && band.first <= merged.back().second + 16) {
            merged.back().second = std::max(merged.back().second, band.second);
        } else {
            merged.push_back(band);
        }
    }
    return merged;
}

void convert_changed_rows_to_nv12(const ArgbImage& source, int width, int height,
                                  const Nv12Planes& planes, std::vector<std::uint8_t>& scratch,
                                  const std::vector<PixelRect>& changed) {
    const bool direct = converts_directly(source, width, height);
    if (!direct && scratch.size() != static_cast<std::size_t>(width) * 4 * height) {
        convert_to_nv12(source, width, height, planes, scratch);
        return;
    }
    // Picture rows to frame rows: a scaled row draws on its neighbours, so a margin of two.
    std::vector<PixelRect> frameRows;
    frameRows.reserve(changed.size());
    for (const auto& r : changed) {
        if (r.empty()) continue;
        if (direct) {
            frameRows.push_back({0, r.y, width, r.height});
        } else {
            const auto top =
                static_cast<int>(static_cast<long long>(r.y) * height / source.height) - 2;
            const auto bottom = static_cast<int>((static_cast<long long>(r.y + r.height) * height +
                                                  source.height - 1) /
                                                 source.height) +
                                2;
            frameRows.push_back({0, top, width, bottom - top});
        }
    }
    for (auto [top, bottom] : row_bands(frameRows, height)) {
        top &= ~1;  // chroma rows cover two frame rows
        bottom = std::min(height, (bottom + 1) & ~1);
        if (direct) {
            convert_band(source.data, source.stride, width, planes, top, bottom);
        } else {
            const int stride = width * 4;
            libyuv::ARGBScaleClip(source.data, source.stride, source.width, source.height,
                                  scratch.data(), stride, width, height, 0, top, width,
                                  bottom - top, libyuv::kFilterBox);
            convert_band(scratch.data(), stride, width, planes, top, bottom);
        }
    }
}

void convert_to_nv12(const ArgbImage& source, int width, int height, const Nv12Planes& planes,
                     std::vector<std::uint8_t>& scratch) {
    const std::uint8_t* argb = source.data;
    int stride = source.stride;
    const bool direct = converts_directly(source, width, height);
    if (!direct) {
        stride = width * 4;
        scratch.resize(static_cast<std::size_t>(stride) * height);
        libyuv::ARGBScale(source.data, source.stride, source.width, source.height, scratch.data(),
                          stride, width, height, libyuv::kFilterBox);
        argb = scratch.data();
    }
    libyuv::ARGBToNV12(argb, stride, planes.y, planes.yStride, planes.uv, planes.uvStride, width,
                       height);
}

}  // namespace zv::x11
