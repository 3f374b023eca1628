#include "capture_geometry.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zv::wlroots {
namespace {

// The picture's first row (top-down) and the step to the next one.
const std::uint8_t* top_row(const XrgbImage& image, int& stride) {
    stride = image.yInverted ? -image.stride : image.stride;
    return image.yInverted ? image.data + static_cast<std::ptrdiff_t>(image.height - 1) * image.stride
                           : image.data;
}

}  // namespace

PixelRect to_output_pixels(const PixelRect& logical, const OutputPlacement& output) {
    if (output.logical.empty() || output.pixelWidth <= 0 || output.pixelHeight <= 0) return {};
    const double sx = static_cast<double>(output.pixelWidth) / output.logical.width;
    const double sy = static_cast<double>(output.pixelHeight) / output.logical.height;
    const double left = std::floor((logical.x - output.logical.x) * sx);
    const double top = std::floor((logical.y - output.logical.y) * sy);
    const double right = std::ceil((logical.x + logical.width - output.logical.x) * sx);
    const double bottom = std::ceil((logical.y + logical.height - output.logical.y) * sy);
    const double limit = 1 << 30;  // far outside any picture, and safe to narrow
    auto clamp = [&](double v) { return static_cast<int>(std::clamp(v, -limit, limit)); };
    const PixelRect rect{clamp(left), clamp(top), clamp(right) - clamp(left),
                         clamp(bottom) - clamp(top)};
    return intersect(rect, {0, 0, output.pixelWidth, output.pixelHeight});
}

void fill_black(const XrgbImage& image, const std::vector<PixelRect>& rects) {
    int stride = 0;
    auto* first = const_cast<std::uint8_t*>(top_row(image, stride));
    fill_black_rects(first, stride, image.width, image.height, rects);
}

void convert_to_nv12(const XrgbImage& image, const Nv12Destination& destination,
                     std::vector<std::uint8_t>& scratch) {
    int stride = 0;
    const std::uint8_t* source = top_row(image, stride);
    const int width = destination.width;
    const int height = destination.height;
    const bool direct = (image.width == width || image.width == width + 1) &&
                        (image.height == height || image.height == height + 1);
    if (!direct) {
        scratch.resize(static_cast<std::size_t>(width) * height * 4);
        libyuv::ARGBScale(source, stride, image.width, image.height, scratch.data(), width * 4,
                          width, height, libyuv::kFilterBox);
        source = scratch.data();
        stride = width * 4;
    }
    libyuv::ARGBToNV12(source, stride, destination.y, width, destination.uv, width, width, height);
}

}  // namespace zv::wlroots
