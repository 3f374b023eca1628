#include "damage_tracker.h"

#include <xcb/xfixes.h>
#include <zv/xcb_reply.h>

namespace zv::x11 {

void DamageTracker::create(xcb_connection_t* c, xcb_window_t root, bool incremental) {
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    if (incremental) {
        region_ = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region_, 0, nullptr);
    }
}

void DamageTracker::drop_reported(xcb_connection_t* c) const {
    xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
}

void DamageTracker::begin_frame(xcb_connection_t* c, const PixelRect& picture) {
    if (region_ == 0) {
        drop_reported(c);
        begin_frame(picture, {}, nullptr, 0);
        return;
    }
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    auto region =
        own_reply(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
    if (!region) {
        begin_frame(picture, {}, nullptr, 0);
        return;
    }
    begin_frame(picture, region->extents, xcb_xfixes_fetch_region_rectangles(region.get()),
                xcb_xfixes_fetch_region_rectangles_length(region.get()));
}

void DamageTracker::begin_frame(const PixelRect& picture, const xcb_rectangle_t& extents,
                                const xcb_rectangle_t* parts, int count) {
    picture_ = picture;
    refetch_.clear();
    touched_.clear();
    if (count > MOST_PARTS) {  // many small parts: one copy of what bounds them is cheaper
        refetch_.push_back({extents.x, extents.y, extents.width, extents.height});
        return;
    }
    for (int i = 0; i < count; ++i) {
        refetch_.push_back({parts[i].x, parts[i].y, parts[i].width, parts[i].height});
    }
}

void DamageTracker::refetch(const std::vector<PixelRect>& root_parts) {
    refetch_.insert(refetch_.end(), root_parts.begin(), root_parts.end());
}

void DamageTracker::touch_root(const std::vector<PixelRect>& root_parts) {
    for (const auto& r : root_parts) touch_root(r);
}

}  // namespace zv::x11
