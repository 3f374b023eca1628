#include "pixels.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace zv::x11 {
void excluded_visible_parts(const std::vector<StackedWindow>& stack, RegionScratch& scratch,
                            std::vector<PixelRect>& out) {
    out.clear();
    bool any_excluded = false;
    for (const auto& w : stack) any_excluded = any_excluded || (w.excluded && !w.rect.empty());
    if (!any_excluded) return;

    // One sweep down the screen: between two consecutive window edges every window either spans
    // the whole band or misses it, so each band is one pass over its windows from the top, each
    // taking the part of its span no window above took. What an excluded window takes is black.
    auto& edges = scratch.edges;
    auto& by_top = scratch.by_top;
    edges.clear();
    by_top.clear();
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const PixelRect& r = stack[i].rect;
        if (r.empty()) continue;
        edges.push_back(r.y);
        edges.push_back(r.y + r.height);
        by_top.push_back(static_cast<int>(i));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::sort(by_top.begin(), by_top.end(),
              [&](int a, int b) { return stack[a].rect.y < stack[b].rect.y; });

    auto& active = scratch.active;  // stack indices spanning the band, top of the stack first
    auto& taken = scratch.taken;    // disjoint [left, right) spans, by left
    active.clear();
    std::size_t next_top = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const int top = edges[e];
        const int bottom = edges[e + 1];
        // Windows that end here leave; those that start here join.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](int i) {
                                        const PixelRect& r = stack[i].rect;
                                        return r.y + r.height <= top;
                                    }),
                     active.end());
        bool joined = false;
        while (next_top < by_top.size() && stack[by_top[next_top]].rect.y <= top) {
            active.push_back(by_top[next_top++]);
            joined = true;
        }
        if (joined) std::sort(active.begin(), active.end(), std::greater<>());
        taken.clear();
        for (int i : active) {
            const PixelRect& r = stack[i].rect;
            int left = r.x;
            const int right = r.x + r.width;
            // The spans of [left, right) not taken yet, taken now.
            auto at = std::lower_bound(
                taken.begin(), taken.end(), left,
                [](const std::pair<int, int>& span, int x) { return span.second < x; });
            std::size_t insert_at = static_cast<std::size_t>(at - taken.begin());
            std::size_t merge_end = insert_at;
            int merged_left = left;
            int merged_right = right;
            while (left < right) {
                const bool more = merge_end < taken.size() && taken[merge_end].first <= right;
                const int gap_end = more ? std::max(left, taken[merge_end].first) : right;
                if (stack[i].excluded && gap_end > left) {
                    out.push_back({left, top, gap_end - left, bottom - top});
                }
                if (!more) break;
                merged_left = std::min(merged_left, taken[merge_end].first);
                merged_right = std::max(merged_right, taken[merge_end].second);
                left = std::max(left, taken[merge_end].second);
                ++merge_end;
            }
            // [mergedLeft, mergedRight) replaces the spans it met.
            if (merge_end > insert_at) {
                taken[insert_at] = {merged_left, merged_right};
                taken.erase(taken.begin() + static_cast<std::ptrdiff_t>(insert_at) + 1,
                            taken.begin() + static_cast<std::ptrdiff_t>(merge_end));
            } else {
                taken.insert(taken.begin() + static_cast<std::ptrdiff_t>(insert_at),
                             {merged_left, merged_right});
            }
        }
    }
    // A part continues in the band below with the same span: one rectangle.
    std::sort(out.begin(), out.end(), [](const PixelRect& a, const PixelRect& b) {
        return a.x != b.x ? a.x < b.x : a.width != b.width ? a.width < b.width : a.y < b.y;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (kept > 0) {
            PixelRect& last = out[kept - 1];
            if (last.x == out[i].x && last.width == out[i].width &&
                last.y + last.height == out[i].y) {
                last.height += out[i].height;
                continue;
            }
        }
        out[kept++] = out[i];
    }
    out.resize(kept);
}

std::vector<PixelRect> excluded_visible_parts(const std::vector<StackedWindow>& stack) {
    RegionScratch scratch;
    std::vector<PixelRect> out;
    excluded_visible_parts(stack, scratch, out);
    return out;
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
                       planes.y + static_cast<std::ptrdiff_t>(top) * planes.y_stride,
                       planes.y_stride,
                       planes.uv + static_cast<std::ptrdiff_t>(top / 2) * planes.uv_stride,
                       planes.uv_stride, width, bottom - top);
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
    std::vector<PixelRect> frame_rows;
    frame_rows.reserve(changed.size());
    for (const auto& r : changed) {
        if (r.empty()) continue;
        if (direct) {
            frame_rows.push_back({0, r.y, width, r.height});
        } else {
            const auto top =
                static_cast<int>(static_cast<long long>(r.y) * height / source.height) - 2;
            const auto bottom = static_cast<int>((static_cast<long long>(r.y + r.height) * height +
                                                  source.height - 1) /
                                                 source.height) +
                                2;
            frame_rows.push_back({0, top, width, bottom - top});
        }
    }
    for (auto [top, bottom] : row_bands(frame_rows, height)) {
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
    libyuv::ARGBToNV12(argb, stride, planes.y, planes.y_stride, planes.uv, planes.uv_stride, width,
                       height);
}

}  // namespace zv::x11
