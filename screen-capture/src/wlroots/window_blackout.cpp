#include "window_blackout.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace zv::wlroots {
namespace {

bool before(const PixelRect& a, const PixelRect& b) {
    return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
}

// The upright rectangles as the copied picture's pixels, into `out`.
void to_copied(const std::vector<PixelRect>& upright, std::int32_t transform,
               const XrgbImage& image, std::vector<PixelRect>& out) {
    out.clear();
    for (const PixelRect& rect : upright) {
        const PixelRect copied = to_copied_pixels(rect, transform, image.width, image.height);
        if (!copied.empty()) out.push_back(copied);
    }
}

// Row `y` (top-down) of the picture, at column `x`.
const std::uint8_t* pixel_at(const XrgbImage& image, int x, int y) {
    const int row = image.y_inverted ? image.height - 1 - y : y;
    return image.data + static_cast<std::ptrdiff_t>(row) * image.stride +
           static_cast<std::ptrdiff_t>(x) * 4;
}

}  // namespace

void excluded_parts(const std::vector<SwayWindow>& windows, std::int32_t pid,
                    const OutputPlacement& placement, std::vector<PixelRect>& parts) {
    parts.clear();
    for (const auto& window : windows) {
        if (window.pid != pid || !window.visible) continue;
        for (const PixelRect& part : {window.rect, window.title}) {
            const PixelRect rect = to_output_pixels(part, placement);
            if (!rect.empty()) parts.push_back(rect);
        }
    }
}

std::vector<PixelRect> excluded_parts(const std::vector<SwayWindow>& windows, std::int32_t pid,
                                      const OutputPlacement& placement) {
    std::vector<PixelRect> parts;
    excluded_parts(windows, pid, placement, parts);
    return parts;
}

const std::vector<PixelRect>& RectUnion::of(const std::vector<PixelRect>& rects) {
    out_.clear();
    byTop_.clear();
    edges_.clear();
    for (const PixelRect& rect : rects) {
        if (rect.empty()) continue;
        byTop_.push_back(rect);
        edges_.push_back(rect.y);
        edges_.push_back(rect.y + rect.height);
    }
    std::sort(edges_.begin(), edges_.end());
    edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
    std::sort(byTop_.begin(), byTop_.end(),
              [](const PixelRect& a, const PixelRect& b) { return a.y < b.y; });
    active_.clear();
    above_.clear();
    std::size_t above_first = 0;  // out_'s first rectangle of the band above
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < edges_.size(); ++i) {
        const int top = edges_[i];
        const int bottom = edges_[i + 1];
        active_.erase(std::remove_if(active_.begin(), active_.end(),
                                     [&](const PixelRect& r) { return r.y + r.height <= top; }),
                      active_.end());
        while (next < byTop_.size() && byTop_[next].y <= top) active_.push_back(byTop_[next++]);
        spans_.clear();
        for (const PixelRect& r : active_) spans_.emplace_back(r.x, r.x + r.width);
        std::sort(spans_.begin(), spans_.end());
        std::size_t merged = 0;
        for (const auto& span : spans_) {
            if (merged > 0 && span.first <= spans_[merged - 1].second) {
                spans_[merged - 1].second = std::max(spans_[merged - 1].second, span.second);
            } else {
                spans_[merged++] = span;
            }
        }
        spans_.resize(merged);
        if (spans_.empty()) {
            above_.clear();
            continue;
        }
        // A band right below one with the same spans (bands touch: edges are consecutive)
        // only makes those taller.
        if (!above_.empty() && spans_ == above_) {
            for (std::size_t k = above_first; k < out_.size(); ++k) out_[k].height += bottom - top;
            continue;
        }
        above_first = out_.size();
        for (const auto& [left, right] : spans_) {
            out_.push_back({left, top, right - left, bottom - top});
        }
        above_.assign(spans_.begin(), spans_.end());
    }
    return out_;
}

bool UnderBlackout::same(const XrgbImage& image, const std::vector<PixelRect>& rects) const {
    if (rects != rects_) return false;
    const std::uint8_t* kept = pixels_.data();
    for (const PixelRect& r : rects) {
        const auto bytes = static_cast<std::size_t>(r.width) * 4;
        for (int y = r.y; y < r.y + r.height; ++y) {
            if (std::memcmp(pixel_at(image, r.x, y), kept, bytes) != 0) return false;
            kept += bytes;
        }
    }
    return true;
}

void UnderBlackout::take(const XrgbImage& image, const std::vector<PixelRect>& rects) {
    rects_.assign(rects.begin(), rects.end());
    std::size_t size = 0;
    for (const PixelRect& r : rects) size += static_cast<std::size_t>(r.width) * r.height * 4;
    pixels_.resize(size);
    std::uint8_t* kept = pixels_.data();
    for (const PixelRect& r : rects) {
        const auto bytes = static_cast<std::size_t>(r.width) * 4;
        for (int y = r.y; y < r.y + r.height; ++y) {
            std::memcpy(kept, pixel_at(image, r.x, y), bytes);
            kept += bytes;
        }
    }
}

const std::vector<PixelRect>& BlackoutPlan::next(const std::vector<PixelRect>* fresh,
                                                 Clock::time_point now) {
    wantsWholeCopy_ = false;
    if (fresh != nullptr) {
        // Both lists are sorted: one walk finds the places no longer shown.
        std::size_t j = 0;
        for (const PixelRect& previous : last_) {
            while (j < fresh->size() && before((*fresh)[j], previous)) ++j;
            if (j == fresh->size() || !((*fresh)[j] == previous)) {
                leaving_.emplace_back(previous, now + LEAVING);
            }
        }
        last_.assign(fresh->begin(), fresh->end());
    }
    const auto gone = std::remove_if(leaving_.begin(), leaving_.end(),
                                     [&](const auto& place) { return place.second <= now; });
    // While a place is leaving and when it goes, copies do not wait for damage: on a still
    // screen none would come to let it go.
    wantsWholeCopy_ = !leaving_.empty();
    leaving_.erase(gone, leaving_.end());
    if (leaving_.empty()) return last_;
    painted_.assign(last_.begin(), last_.end());
    for (const auto& [place, until] : leaving_) painted_.push_back(place);
    return painted_;
}

WindowBlackout::WindowBlackout(std::optional<std::int32_t> pid, std::string sway_socket)
    : pid_(pid), swaySocket_(std::move(sway_socket)) {}

bool WindowBlackout::read_tree() {
    if (!ipc_ && !swaySocket_.empty()) ipc_ = SwayIpc::connect(swaySocket_);
    if (!ipc_) return false;
    const auto started = Clock::now();
    std::optional<std::vector<SwayWindow>> windows = ipc_->windows();
    lookEvery_ =
        std::max<Clock::duration>(LOOK_AT_LEAST_EVERY, (Clock::now() - started) * READ_SHARE);
    if (!windows) {
        ipc_.reset();
        return false;
    }
    windows_ = std::move(*windows);
    return true;
}

bool WindowBlackout::stale(const XrgbImage& image, std::int32_t transform,
                           const OutputPlacement& placement, Clock::time_point now) {
    // The events first, every time: a change sway made before this copy is known now.
    if (!events_ && !swaySocket_.empty()) events_ = SwayEvents::connect(swaySocket_);
    bool changed = true;
    if (events_) {
        const std::optional<bool> answer = events_->changed();
        if (answer) {
            changed = *answer;
        } else {
            events_.reset();
        }
    }
    if (changed || !known_) return true;
    if (!placement_ || placement_->logical != placement.logical ||
        placement_->pixel_width != placement.pixel_width ||
        placement_->pixel_height != placement.pixel_height || transform != transform_ ||
        image.width != copiedWidth_ || image.height != copiedHeight_) {
        return true;
    }
    if (now - lookedAt_ >= lookEvery_) return true;
    to_copied(plan_.current(), transform, image, copied_);
    return !under_.same(image, copied_);
}

WindowBlackout::Painted WindowBlackout::paint(const XrgbImage& image, std::int32_t transform,
                                              const std::optional<OutputPlacement>& placement,
                                              Clock::time_point now) {
    Painted painted;
    if (!pid_) return painted;
    const std::vector<PixelRect>* fresh = nullptr;
    if (placement && stale(image, transform, *placement, now)) {
        known_ = false;
        if (read_tree()) {
            excluded_parts(windows_, *pid_, *placement, parts_);
            fresh = &union_.of(parts_);
            known_ = true;
            placement_ = placement;
            transform_ = transform;
            copiedWidth_ = image.width;
            copiedHeight_ = image.height;
            lookedAt_ = now;
        } else {
            painted.hold = true;
        }
    }
    const std::vector<PixelRect>& black = plan_.next(fresh, now);
    if (fresh != nullptr) {
        // What lies under the new places, before it is painted over.
        to_copied(plan_.current(), transform, image, copied_);
        under_.take(image, copied_);
    }
    to_copied(black, transform, image, copied_);
    if (!copied_.empty()) fill_black(image, copied_);
    painted.whole_next = plan_.wants_whole_copy();
    return painted;
}

}  // namespace zv::wlroots
