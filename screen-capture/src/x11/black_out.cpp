#include "black_out.h"

#include <algorithm>

namespace zv::x11 {
namespace {

bool before(const PixelRect& a, const PixelRect& b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    if (a.height != b.height) return a.height < b.height;
    return a.width < b.width;
}

// Calls `gone` for each rectangle of `was` not in `now` and `came` for each of `now` not in
// `was`; both sorted.
template <class Gone, class Came>
void differences(const std::vector<PixelRect>& was, const std::vector<PixelRect>& now, Gone gone,
                 Came came) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < was.size() || j < now.size()) {
        if (j == now.size() || (i < was.size() && before(was[i], now[j]))) {
            gone(was[i++]);
        } else if (i == was.size() || before(now[j], was[i])) {
            came(now[j++]);
        } else {
            ++i;
            ++j;
        }
    }
}

}  // namespace

void BlackOut::update(const std::vector<StackedWindow>& stack, bool keep_previous) {
    excluded_visible_parts(stack, scratch_, fresh_);
    if (keep_previous) fresh_.insert(fresh_.end(), parts_.begin(), parts_.end());
    parts_.swap(fresh_);
    // In one order, so that what stayed compares equal to what was painted.
    std::sort(parts_.begin(), parts_.end(), before);
    stale_ = keep_previous;
}

// Only the parts that changed count: a part painted before and still black is black in the
// kept picture already.
void BlackOut::before_grab(DamageTracker& damage) {
    came_.clear();
    if (!differs_from_painted()) return;
    differences(
        painted_, parts_, [&](const PixelRect& r) { damage.refetch(r); },
        [&](const PixelRect& r) {
            damage.touch_root(r);
            came_.push_back(r);
        });
    painted_ = parts_;
}

void BlackOut::after_grab(DamageTracker& damage) {
    if (!differs_from_painted()) return;
    // The parts painted before the grab are among the parts now (kept while a window moved).
    differences(
        painted_, parts_, [](const PixelRect&) {},
        [&](const PixelRect& r) {
            damage.touch_root(r);
            came_.push_back(r);
        });
    painted_ = parts_;
}

void BlackOut::paint(const ArgbImage& image, const PixelRect& picture,
                     const std::vector<PixelRect>* fetched) {
    if (parts_.empty()) return;
    local_.clear();
    auto add = [&](const PixelRect& r) {
        if (!r.empty()) local_.push_back({r.x - picture.x, r.y - picture.y, r.width, r.height});
    };
    if (fetched == nullptr) {
        for (const auto& r : parts_) add(r);
    } else {
        // The kept picture is black where it was painted, except where this grab fetched.
        for (const auto& f : *fetched) {
            for (const auto& r : parts_) add(intersect(f, r));
        }
        for (const auto& r : came_) add(r);
    }
    fill_black(image, local_);
}

}  // namespace zv::x11
