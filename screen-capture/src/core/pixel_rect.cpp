#include "pixel_rect.h"

#include <algorithm>
#include <cstring>

namespace zv {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

void fill_black_rects(std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
                      const std::vector<PixelRect>& rects) {
    const PixelRect bounds{0, 0, width, height};
    for (const auto& rect : rects) {
        const PixelRect r = intersect(rect, bounds);
        if (r.empty()) continue;
        for (int row = r.y; row < r.y + r.height; ++row) {
            std::memset(top + static_cast<std::ptrdiff_t>(row) * stride + r.x * 4, 0,
                        static_cast<std::size_t>(r.width) * 4);
        }
    }
}

}  // namespace zv
