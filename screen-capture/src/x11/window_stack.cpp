#include "window_stack.h"

#include <xcb/xcb.h>
#include <zv/xcb_reply.h>

#include <algorithm>

namespace zv::x11 {
namespace {

// Deeper than any window manager nests its clients; bounds the walk on odd trees.
constexpr int MAX_DEPTH = 6;

struct Pending {
    std::size_t top_level;  // index into the result
    xcb_window_t window;
    xcb_query_tree_cookie_t tree;
    xcb_get_property_cookie_t state;
};

std::string property_text(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 8) return {};
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply));
    std::string value(text, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    // A list of strings: the first one names the machine.
    const auto nul = value.find('\0');
    if (nul != std::string::npos) value.resize(nul);
    return value;
}

}  // namespace

std::optional<std::vector<TopLevelWindow>> top_level_windows(const XcbConnection& connection,
                                                             std::uint32_t follow) {
    xcb_connection_t* c = connection.get();
    auto tree = own_reply(xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return describe_windows(
        connection,
        std::vector<std::uint32_t>(children, children + xcb_query_tree_children_length(tree.get())),
        follow);
}

std::optional<std::vector<TopLevelWindow>> describe_windows(const XcbConnection& connection,
                                                            const std::vector<std::uint32_t>& ids,
                                                            std::uint32_t follow) {
    xcb_connection_t* c = connection.get();
    const auto pids = connection.client_pids();
    const std::uint32_t mask = connection.resource_id_mask();
    const std::uint32_t* children = ids.data();
    const int count = static_cast<int>(ids.size());

    std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
    std::vector<xcb_get_geometry_cookie_t> geometries(count);
    for (int i = 0; i < count; ++i) {
        if (follow != 0) xcb_change_window_attributes(c, children[i], XCB_CW_EVENT_MASK, &follow);
        attributes[i] = xcb_get_window_attributes(c, children[i]);
        geometries[i] = xcb_get_geometry(c, children[i]);
    }
    const xcb_atom_t wm_state = connection.atom_wm_state();
    auto ask = [&](std::size_t top_level, xcb_window_t window) {
        return Pending{top_level, window, xcb_query_tree(c, window),
                       xcb_get_property(c, 0, window, wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 0)};
    };

    std::vector<TopLevelWindow> windows;
    windows.reserve(count);
    std::vector<Pending> level;
    for (int i = 0; i < count; ++i) {
        auto attr = own_reply(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        auto geometry = own_reply(xcb_get_geometry_reply(c, geometries[i], nullptr));
        // A window destroyed between the requests answers with errors: it is simply gone.
        if (!attr || !geometry) continue;
        TopLevelWindow window;
        window.id = children[i];
        window.drawn = attr->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
        const int border = geometry->border_width;
        window.rect = {geometry->x, geometry->y, geometry->width + 2 * border,
                       geometry->height + 2 * border};
        window.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        window.override_redirect = attr->override_redirect != 0;
        window.pids.push_back(XcbConnection::owner_pid(children[i], mask, pids));
        windows.push_back(std::move(window));
        if (windows.back().viewable && windows.back().drawn) {
            level.push_back(ask(windows.size() - 1, children[i]));
        }
    }

    // Down the tree one level at a time; a client's own children are not looked into.
    std::vector<std::pair<std::size_t, xcb_window_t>> clients;
    // Owners of every window met inside each top-level: a frame whose client the window manager
    // has not marked yet belongs to whoever owns what it holds.
    std::vector<std::vector<std::int32_t>> inside(windows.size());
    for (int depth = 0; depth < MAX_DEPTH && !level.empty(); ++depth) {
        std::vector<Pending> next;
        for (const Pending& p : level) {
            if (depth > 0)
                inside[p.top_level].push_back(XcbConnection::owner_pid(p.window, mask, pids));
            auto inner = own_reply(xcb_query_tree_reply(c, p.tree, nullptr));
            auto state = own_reply(xcb_get_property_reply(c, p.state, nullptr));
            if (state && state->type != XCB_NONE) {
                clients.emplace_back(p.top_level, p.window);
                continue;
            }
            if (!inner) continue;
            const xcb_window_t* below = xcb_query_tree_children(inner.get());
            const int n = xcb_query_tree_children_length(inner.get());
            for (int k = 0; k < n; ++k) next.push_back(ask(p.top_level, below[k]));
        }
        level = std::move(next);
    }
    for (const Pending& p : level) {  // past the depth bound: the answers are not needed
        xcb_discard_reply(c, p.tree.sequence);
        xcb_discard_reply(c, p.state.sequence);
    }

    // What each client says of its process.
    struct Said {
        xcb_get_property_cookie_t pid;
        xcb_get_property_cookie_t machine;
    };
    std::vector<Said> said;
    said.reserve(clients.size());
    for (const auto& [topLevel, window] : clients) {
        if (follow != 0 && window != windows[topLevel].id) {
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &follow);
        }
        said.push_back(
            {xcb_get_property(c, 0, window, connection.atom_net_wm_pid(), XCB_ATOM_CARDINAL, 0, 1),
             xcb_get_property(c, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY,
                              0, 64)});
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto [topLevel, window] = clients[i];
        ClientWindow client;
        client.id = window;
        auto pid = own_reply(xcb_get_property_reply(c, said[i].pid, nullptr));
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
            client.net_wm_pid =
                *static_cast<const std::int32_t*>(xcb_get_property_value(pid.get()));
        }
        auto machine = own_reply(xcb_get_property_reply(c, said[i].machine, nullptr));
        client.machine = property_text(machine.get());
        TopLevelWindow& top = windows[topLevel];
        const std::int32_t owner = XcbConnection::owner_pid(window, mask, pids);
        if (std::find(top.pids.begin(), top.pids.end(), owner) == top.pids.end()) {
            top.pids.push_back(owner);
        }
        top.clients.push_back(std::move(client));
    }
    auto add_owner = [](TopLevelWindow& top, std::int32_t owner) {
        for (std::int32_t p : top.pids) {
            if (p == owner) return;
        }
        top.pids.push_back(owner);
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!windows[i].clients.empty() || windows[i].override_redirect) continue;
        for (std::int32_t owner : inside[i]) add_owner(windows[i], owner);
    }
    if (connection.lost()) return std::nullopt;
    return windows;
}

}  // namespace zv::x11
