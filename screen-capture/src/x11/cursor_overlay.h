// The pointer drawn into each frame: its image (XFixes) and place, drawn over a copy of what it
// covers, which is put back once the frame is out, so the kept picture never holds a pointer.
//
// Threads: the capture thread only.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <vector>

#include "damage_tracker.h"
#include "pixels.h"

namespace zv::x11 {

class CursorOverlay {
public:
    // Whether the pointer's image changed since it was fetched.
    bool image_stale() const { return imageStale_; }
    void mark_image_stale() { imageStale_ = true; }

    // Asks for the pointer's place, and for its image when stale; the answers travel with the
    // requests sent before take_answers.
    void ask(xcb_connection_t* c, xcb_window_t root);
    void take_answers(xcb_connection_t* c);

    void set_image(CursorImage image);
    void set_position(int x, int y);
    int x() const { return x_; }
    int y() const { return y_; }
    const CursorImage& image() const { return image_; }

    // Whether a pointer seen at (x, y) changes what the picture of `monitor` (root
    // coordinates) shows: where it is or was lies within a pointer's size of it. A move that
    // does not is taken as the place.
    bool move_matters(int x, int y, const PixelRect& monitor);

    // Draws the pointer into the picture of `picture` (root coordinates), keeping what it
    // covers; its old and new places are touched.
    void draw(const ArgbImage& image, const PixelRect& picture, DamageTracker& damage);
    // Puts back what the last draw covered.
    void restore(const ArgbImage& image) const;

private:
    bool imageStale_ = true;
    CursorImage image_;
    int x_ = -1;
    int y_ = -1;
    PixelRect drawn_;                   // where the last frame shows it (picture coordinates)
    std::vector<std::uint32_t> under_;  // the picture beneath it
    xcb_query_pointer_cookie_t pointerCookie_{};
    xcb_xfixes_get_cursor_image_cookie_t imageCookie_{};
    bool imageAsked_ = false;
};

}  // namespace zv::x11
