#include "window_stack.h"

#include <cstdlib>

namespace zv::x11 {
namespace {

struct Reply {
    template <typename T>
    static std::unique_ptr<T, decltype(&std::free)> own(T* reply) {
        return {reply, &std::free};
    }
};

}  // namespace

std::optional<std::vector<TopLevelWindow>> top_level_windows(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    const auto pids = connection.client_pids();
    auto tree = Reply::own(xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
    std::vector<xcb_get_geometry_cookie_t> geometries(count);
    std::vector<xcb_query_tree_cookie_t> subtrees(count);
    for (int i = 0; i < count; ++i) {
        attributes[i] = xcb_get_window_attributes(c, children[i]);
        geometries[i] = xcb_get_geometry(c, children[i]);
        subtrees[i] = xcb_query_tree(c, children[i]);
    }

    std::vector<TopLevelWindow> windows;
    windows.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto attr = Reply::own(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        auto geometry = Reply::own(xcb_get_geometry_reply(c, geometries[i], nullptr));
        auto subtree = Reply::own(xcb_query_tree_reply(c, subtrees[i], nullptr));
        // A window destroyed between the requests answers with errors: it is simply gone.
        if (!attr || !geometry) continue;
        if (attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;  // never drawn
        TopLevelWindow window;
        window.id = children[i];
        const int border = geometry->border_width;
        window.rect = {geometry->x, geometry->y, geometry->width + 2 * border,
                       geometry->height + 2 * border};
        window.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        const std::uint32_t mask = connection.resource_id_mask();
        window.pids.push_back(XcbConnection::owner_pid(children[i], mask, pids));
        if (subtree) {
            const xcb_window_t* inner = xcb_query_tree_children(subtree.get());
            const int innerCount = xcb_query_tree_children_length(subtree.get());
            for (int k = 0; k < innerCount; ++k) {
                const std::int32_t pid = XcbConnection::owner_pid(inner[k], mask, pids);
                bool known = false;
                for (std::int32_t p : window.pids) known = known || p == pid;
                if (!known) window.pids.push_back(pid);
            }
        }
        windows.push_back(std::move(window));
    }
    if (connection.lost()) return std::nullopt;
    return windows;
}

}  // namespace zv::x11
