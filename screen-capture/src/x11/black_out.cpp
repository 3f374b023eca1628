#include "black_out.h"

namespace zv::x11 {

void BlackOut::update(const std::vector<StackedWindow>& stack, bool keepPrevious) {
    excluded_visible_parts(stack, scratch_, fresh_);
    if (keepPrevious) fresh_.insert(fresh_.end(), parts_.begin(), parts_.end());
    parts_.swap(fresh_);
    stale_ = keepPrevious;
}

void BlackOut::before_grab(DamageTracker& damage) {
    if (!differs_from_painted()) return;
    damage.refetch(painted_);
    damage.touch_root(parts_);
    painted_ = parts_;
}

void BlackOut::after_grab(DamageTracker& damage) {
    if (!differs_from_painted()) return;
    damage.touch_root(parts_);
    painted_ = parts_;
}

void BlackOut::paint(const ArgbImage& image, const PixelRect& picture) {
    if (parts_.empty()) return;
    local_.clear();
    for (const auto& r : parts_)
        local_.push_back({r.x - picture.x, r.y - picture.y, r.width, r.height});
    fill_black(image, local_);
}

}  // namespace zv::x11
