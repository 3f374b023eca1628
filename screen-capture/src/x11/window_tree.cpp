#include "window_tree.h"

#include <algorithm>

namespace zv::x11 {
namespace {

PixelRect outer(int x, int y, int width, int height, int border) {
    return {x, y, width + 2 * border, height + 2 * border};
}

}  // namespace

void WindowTree::reset(const std::vector<TopLevelWindow>& windows) {
    entries_.clear();
    for (const auto& w : windows) {
        Entry e;
        e.id = w.id;
        e.rect = w.rect;
        e.viewable = w.viewable;
        e.override_redirect = w.override_redirect;
        e.drawn = w.drawn;
        e.unlooked = true;
        entries_.push_back(e);
    }
}

std::size_t WindowTree::index_of(std::uint32_t id) const {
    for (std::size_t i = entries_.size(); i-- > 0;) {
        if (entries_[i].id == id) return i;
    }
    return entries_.size();
}

WindowTree::Entry* WindowTree::find(std::uint32_t id) {
    const std::size_t i = index_of(id);
    return i < entries_.size() ? &entries_[i] : nullptr;
}

void WindowTree::restack(std::size_t from, std::size_t to) {
    if (from == to) return;
    const Entry moving = entries_[from];
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from));
    if (to > from) --to;
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(to), moving);
}

bool WindowTree::apply(const xcb_generic_event_t& event, xcb_window_t root) {
    switch (event.response_type & 0x7F) {
        case XCB_CREATE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
            if (e.parent != root || find(e.window) != nullptr) return false;
            Entry entry;
            entry.id = e.window;
            entry.rect = outer(e.x, e.y, e.width, e.height, e.border_width);
            entry.override_redirect = e.override_redirect != 0;
            entries_.push_back(entry);  // new windows go on top
            return false;               // not mapped yet
        }
        case XCB_DESTROY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            const std::size_t i = index_of(e.window);
            if (i == entries_.size()) return false;
            const bool shown = entries_[i].viewable;
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            return shown;
        }
        case XCB_MAP_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            Entry* w = find(e.window);
            if (w == nullptr) return false;
            w->viewable = true;
            w->unlooked = true;  // a window manager may have framed a client in it meanwhile
            return true;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
            Entry* w = find(e.window);
            if (w == nullptr || !w->viewable) return false;
            w->viewable = false;
            return true;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            const std::size_t i = index_of(e.window);
            if (i == entries_.size()) return false;
            Entry& w = entries_[i];
            const PixelRect rect = outer(e.x, e.y, e.width, e.height, e.border_width);
            bool changed = !(rect == w.rect);
            w.rect = rect;
            w.override_redirect = e.override_redirect != 0;
            // Directly above its sibling, or at the bottom without one.
            std::size_t to = 0;
            if (e.above_sibling != XCB_NONE) {
                const std::size_t below = index_of(e.above_sibling);
                if (below < entries_.size()) to = below + 1;
            }
            const bool restacked = !(to == i || to == i + 1);
            if (restacked) restack(i, to);
            changed = changed || restacked;
            return changed && entries_[index_of(e.window)].viewable;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
            if (e.parent == root) {
                if (find(e.window) != nullptr) return false;
                Entry entry;  // size and map state come with its look
                entry.id = e.window;
                entry.rect = {e.x, e.y, 0, 0};
                entry.override_redirect = e.override_redirect != 0;
                entries_.push_back(entry);
                return true;
            }
            // Left the root (a window manager framed it): gone from here, and its new parent
            // now holds a client.
            const std::size_t i = index_of(e.window);
            bool shown = false;
            if (i < entries_.size()) {
                shown = entries_[i].viewable;
                entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if (Entry* frame = find(e.parent)) {
                frame->unlooked = true;
                shown = shown || frame->viewable;
            }
            return shown;
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
            const std::size_t i = index_of(e.window);
            if (i == entries_.size()) return false;
            restack(i, e.place == XCB_PLACE_ON_TOP ? entries_.size() : 0);
            return true;
        }
        case XCB_GRAVITY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_gravity_notify_event_t&>(event);
            Entry* w = find(e.window);
            if (w == nullptr) return false;
            w->rect.x = e.x;
            w->rect.y = e.y;
            return w->viewable;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (std::find(owner_properties_.begin(), owner_properties_.end(), e.atom) ==
                owner_properties_.end()) {
                return false;
            }
            for (auto& w : entries_) {
                if (w.id != e.window &&
                    std::find(w.clients.begin(), w.clients.end(), e.window) == w.clients.end()) {
                    continue;
                }
                w.unlooked = true;
                return w.viewable;
            }
            return false;
        }
        default:
            return false;
    }
}

void WindowTree::unlooked(std::vector<std::uint32_t>& ids) const {
    ids.clear();
    for (const auto& e : entries_) {
        if (e.unlooked && e.viewable) ids.push_back(e.id);
    }
}

void WindowTree::looked(const TopLevelWindow& window, bool excluded) {
    Entry* w = find(window.id);
    if (w == nullptr) return;
    w->rect = window.rect;
    w->viewable = window.viewable;
    w->override_redirect = window.override_redirect;
    w->drawn = window.drawn;
    w->excluded = excluded;
    w->unlooked = false;
    w->waiting =
        window.viewable && window.drawn && !window.override_redirect && window.clients.empty();
    w->clients.clear();
    for (const ClientWindow& client : window.clients) w->clients.push_back(client.id);
}

void WindowTree::forget_unlooked() {
    // Asked about and not answered for: destroyed meanwhile (its DestroyNotify follows).
    for (auto& e : entries_) {
        if (e.unlooked && e.viewable) {
            e.unlooked = false;
            e.viewable = false;
        }
    }
}

bool WindowTree::recheck_waiting() {
    bool any = false;
    for (auto& e : entries_) {
        if (!e.waiting || !e.viewable) continue;
        e.unlooked = true;
        any = true;
    }
    return any;
}

void WindowTree::stack(std::vector<StackedWindow>& out) const {
    out.clear();
    for (const auto& e : entries_) {
        if (e.viewable && e.drawn) out.push_back({e.rect, e.excluded});
    }
}

}  // namespace zv::x11
