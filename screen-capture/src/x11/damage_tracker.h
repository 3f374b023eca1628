// What differs between one frame and the next. XDamage says where the screen changed since the
// last frame (root coordinates): with an incremental grab only those parts are fetched again.
// The black-out and the pointer add the parts they changed, so the conversion redoes only the
// rows that can differ from the frame before.
//
// Threads: the capture thread only. The server side (the damage object and its region) is made
// by create() and lives as long as the connection.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <vector>

#include "pixels.h"

namespace zv::x11 {

class DamageTracker {
public:
    // Rectangles beyond this many are fetched as the one rectangle that bounds them.
    static constexpr int MOST_PARTS = 32;

    // Reports damage on `root` from now on; `incremental`: with the parts that changed, not
    // just that something did.
    void create(xcb_connection_t* c, xcb_window_t root, bool incremental);
    // Drops what is reported so far (a new damage object reports the whole window at once).
    void drop_reported(xcb_connection_t* c) const;

    // Starts a frame of the picture at `picture` (root coordinates): takes what the server
    // reported as damaged since the last frame into refetch(); from here on drawing reports
    // damage anew.
    void begin_frame(xcb_connection_t* c, const PixelRect& picture);
    // The same without a server: the damaged region as XFixes hands it.
    void begin_frame(const PixelRect& picture, const xcb_rectangle_t& extents,
                     const xcb_rectangle_t* parts, int count);

    // Root parts to fetch again with this frame's grab; they count as touched after it.
    void refetch(const std::vector<PixelRect>& root_parts);
    void refetch(const PixelRect& root_part) { refetch_.push_back(root_part); }
    // Root parts that differ from the last frame, not to be fetched.
    void touch_root(const std::vector<PixelRect>& root_parts);
    void touch_root(const PixelRect& r) {
        touched_.push_back({r.x - picture_.x, r.y - picture_.y, r.width, r.height});
    }
    // A picture part that differs from the last frame.
    void touch(const PixelRect& picture_part) { touched_.push_back(picture_part); }
    // The grab is done: what it fetched again is touched.
    void grabbed() { touch_root(refetch_); }

    bool incremental() const { return region_ != 0; }
    const std::vector<PixelRect>& refetch_parts() const { return refetch_; }
    // Picture coordinates.
    const std::vector<PixelRect>& touched() const { return touched_; }

private:
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;  // where the screen changed since the last frame
    PixelRect picture_;
    std::vector<PixelRect> refetch_;
    std::vector<PixelRect> touched_;
};

}  // namespace zv::x11
