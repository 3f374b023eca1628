#include "cursor_overlay.h"

#include <zv/xcb_reply.h>

#include <algorithm>
#include <cstring>

namespace zv::x11 {

void CursorOverlay::ask(xcb_connection_t* c, xcb_window_t root) {
    pointerCookie_ = xcb_query_pointer(c, root);
    imageAsked_ = imageStale_;
    if (imageAsked_) imageCookie_ = xcb_xfixes_get_cursor_image(c);
}

void CursorOverlay::take_answers(xcb_connection_t* c) {
    auto pointer = own_reply(xcb_query_pointer_reply(c, pointerCookie_, nullptr));
    if (pointer) set_position(pointer->root_x, pointer->root_y);
    if (!imageAsked_) return;
    imageAsked_ = false;
    auto reply = own_reply(xcb_xfixes_get_cursor_image_reply(c, imageCookie_, nullptr));
    if (!reply) return;
    CursorImage next;
    next.width = reply->width;
    next.height = reply->height;
    next.xhot = reply->xhot;
    next.yhot = reply->yhot;
    next.serial = reply->cursor_serial;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    next.pixels.swap(image_.pixels);  // keeps the memory of the last image
    next.pixels.assign(pixels, pixels + static_cast<std::size_t>(reply->width) * reply->height);
    set_image(std::move(next));
}

void CursorOverlay::set_image(CursorImage image) {
    image_ = std::move(image);
    imageStale_ = false;
}

void CursorOverlay::set_position(int x, int y) {
    x_ = x;
    y_ = y;
}

bool CursorOverlay::move_matters(int x, int y, const PixelRect& monitor) {
    if (x == x_ && y == y_) return false;
    const int margin = std::max(64, std::max(image_.width, image_.height));
    const PixelRect near{monitor.x - margin, monitor.y - margin, monitor.width + 2 * margin,
                         monitor.height + 2 * margin};
    auto inside = [&](int px, int py) {
        return px >= near.x && py >= near.y && px < near.x + near.width &&
               py < near.y + near.height;
    };
    const bool matters = inside(x, y) || inside(x_, y_);
    if (!matters) set_position(x, y);
    return matters;
}

void CursorOverlay::draw(const ArgbImage& image, const PixelRect& picture, DamageTracker& damage) {
    damage.touch(drawn_);
    PixelRect under;
    if (!image_.pixels.empty()) {
        under = intersect({x_ - picture.x - image_.xhot, y_ - picture.y - image_.yhot, image_.width,
                           image_.height},
                          {0, 0, image.width, image.height});
        under_.resize(static_cast<std::size_t>(under.width) * std::max(under.height, 0));
        for (int row = 0; row < under.height; ++row) {
            std::memcpy(under_.data() + static_cast<std::size_t>(row) * under.width,
                        image.data + static_cast<std::ptrdiff_t>(under.y + row) * image.stride +
                            under.x * 4,
                        static_cast<std::size_t>(under.width) * 4);
        }
        draw_cursor(image, image_, x_ - picture.x, y_ - picture.y);
    }
    damage.touch(under);
    drawn_ = under;
}

void CursorOverlay::restore(const ArgbImage& image) const {
    for (int row = 0; row < drawn_.height; ++row) {
        std::memcpy(
            image.data + static_cast<std::ptrdiff_t>(drawn_.y + row) * image.stride + drawn_.x * 4,
            under_.data() + static_cast<std::size_t>(row) * drawn_.width,
            static_cast<std::size_t>(drawn_.width) * 4);
    }
}

}  // namespace zv::x11
