#include "capture_geometry.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zv::wlroots {
namespace {

// The picture's first row (top-down) and the step to the next one.
const std::uint8_t* top_row(const XrgbImage& image, int& stride) {
    stride = image.y_inverted ? -image.stride : image.stride;
    return image.y_inverted
               ? image.data + static_cast<std::ptrdiff_t>(image.height - 1) * image.stride
               : image.data;
}

}  // namespace

PixelRect to_output_pixels(const PixelRect& logical, const OutputPlacement& output) {
    if (output.logical.empty() || output.pixel_width <= 0 || output.pixel_height <= 0) return {};
    const double sx = static_cast<double>(output.pixel_width) / output.logical.width;
    const double sy = static_cast<double>(output.pixel_height) / output.logical.height;
    const double left = std::floor((logical.x - output.logical.x) * sx);
    const double top = std::floor((logical.y - output.logical.y) * sy);
    const double right = std::ceil((logical.x + logical.width - output.logical.x) * sx);
    const double bottom = std::ceil((logical.y + logical.height - output.logical.y) * sy);
    const double limit = 1 << 30;  // far outside any picture, and safe to narrow
    auto clamp = [&](double v) { return static_cast<int>(std::clamp(v, -limit, limit)); };
    const PixelRect rect{clamp(left), clamp(top), clamp(right) - clamp(left),
                         clamp(bottom) - clamp(top)};
    return intersect(rect, {0, 0, output.pixel_width, output.pixel_height});
}

bool turns_sideways(std::int32_t transform) {
    return transform == WL_OUTPUT_TRANSFORM_90 || transform == WL_OUTPUT_TRANSFORM_270 ||
           transform == WL_OUTPUT_TRANSFORM_FLIPPED_90 ||
           transform == WL_OUTPUT_TRANSFORM_FLIPPED_270;
}

PixelRect to_copied_pixels(const PixelRect& upright, std::int32_t transform, int width,
                           int height) {
    // Where an upright point (x, y) lies in the copied picture: the inverse of turning the copy
    // upright (a clockwise quarter turn for 90, then a mirror for the flipped ones).
    const auto copied = [&](int x, int y) -> std::pair<int, int> {
        switch (transform) {
            case WL_OUTPUT_TRANSFORM_90:
                return {y, height - x};
            case WL_OUTPUT_TRANSFORM_180:
                return {width - x, height - y};
            case WL_OUTPUT_TRANSFORM_270:
                return {width - y, x};
            case WL_OUTPUT_TRANSFORM_FLIPPED:
                return {width - x, y};
            case WL_OUTPUT_TRANSFORM_FLIPPED_90:
                return {y, x};
            case WL_OUTPUT_TRANSFORM_FLIPPED_180:
                return {x, height - y};
            case WL_OUTPUT_TRANSFORM_FLIPPED_270:
                return {width - y, height - x};
            default:
                return {x, y};
        }
    };
    if (upright.empty()) return {};
    const auto [x0, y0] = copied(upright.x, upright.y);
    const auto [x1, y1] = copied(upright.x + upright.width, upright.y + upright.height);
    const PixelRect rect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
    return intersect(rect, {0, 0, width, height});
}

void fill_black(const XrgbImage& image, const std::vector<PixelRect>& rects) {
    int stride = 0;
    auto* first = const_cast<std::uint8_t*>(top_row(image, stride));
    fill_black_rects(first, stride, image.width, image.height, rects);
}

void convert_to_nv12(const XrgbImage& image, std::int32_t transform,
                     const Nv12Destination& destination, ConversionScratch& scratch) {
    int stride = 0;
    const std::uint8_t* source = top_row(image, stride);
    int source_width = image.width;
    int source_height = image.height;
    if (transform != WL_OUTPUT_TRANSFORM_NORMAL) {
        // Turned clockwise by the transform's quarter turns, then mirrored if it is flipped.
        libyuv::RotationMode rotation = libyuv::kRotate0;
        switch (transform) {
            case WL_OUTPUT_TRANSFORM_90:
            case WL_OUTPUT_TRANSFORM_FLIPPED_90:
                rotation = libyuv::kRotate90;
                break;
            case WL_OUTPUT_TRANSFORM_180:
            case WL_OUTPUT_TRANSFORM_FLIPPED_180:
                rotation = libyuv::kRotate180;
                break;
            case WL_OUTPUT_TRANSFORM_270:
            case WL_OUTPUT_TRANSFORM_FLIPPED_270:
                rotation = libyuv::kRotate270;
                break;
            default:
                break;
        }
        const bool flipped = transform >= WL_OUTPUT_TRANSFORM_FLIPPED &&
                             transform <= WL_OUTPUT_TRANSFORM_FLIPPED_270;
        if (turns_sideways(transform)) std::swap(source_width, source_height);
        const std::size_t bytes = static_cast<std::size_t>(source_width) * source_height * 4;
        if (rotation != libyuv::kRotate0) {
            scratch.upright.resize(bytes);
            libyuv::ARGBRotate(source, stride, scratch.upright.data(), source_width * 4,
                               image.width, image.height, rotation);
            source = scratch.upright.data();
            stride = source_width * 4;
        }
        if (flipped) {
            scratch.mirrored.resize(bytes);
            libyuv::ARGBMirror(source, stride, scratch.mirrored.data(), source_width * 4,
                               source_width, source_height);
            source = scratch.mirrored.data();
            stride = source_width * 4;
        }
    }
    const int width = destination.width;
    const int height = destination.height;
    const bool direct = (source_width == width || source_width == width + 1) &&
                        (source_height == height || source_height == height + 1);
    if (!direct) {
        scratch.scaled.resize(static_cast<std::size_t>(width) * height * 4);
        libyuv::ARGBScale(source, stride, source_width, source_height, scratch.scaled.data(),
                          width * 4, width, height, libyuv::kFilterBox);
        source = scratch.scaled.data();
        stride = width * 4;
    }
    libyuv::ARGBToNV12(source, stride, destination.y, width, destination.uv, width, width, height);
}

}  // namespace zv::wlroots
