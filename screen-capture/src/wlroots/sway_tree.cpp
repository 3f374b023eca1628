#include "sway_tree.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/basic_parser_impl.hpp>
// The few out-of-line parts of Boost.JSON its push parser needs, compiled here so that no
// Boost library is linked.
#include <boost/json/detail/impl/default_resource.ipp>
#include <boost/json/detail/impl/shared_resource.ipp>
#include <boost/json/detail/impl/stack.ipp>
#include <boost/json/impl/error.ipp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace zv::wlroots {
namespace {

namespace json = boost::json;

constexpr json::error HANDLER_FAULT = json::error::input_error;

// Walks the tree as it is read: every object in a "nodes" or "floating_nodes" array (and the
// root) is a node; views are the nodes with a "pid". A view's output is the output node whose
// subtree holds it, known only once that node ends, since members come in any order.
class TreeHandler {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    std::vector<SwayWindow> result;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec) {
        const bool is_node = frames_.empty() || (frames_.back().array && frames_.back().node_list);
        const bool in_node = !frames_.empty() && !frames_.back().array && frames_.back().node >= 0;
        const bool is_rect = in_node && key_ == "rect";
        const bool is_deco = in_node && key_ == "deco_rect";
        const bool is_properties = !frames_.empty() && !frames_.back().array &&
                                   frames_.back().node >= 0 && key_ == "window_properties";
        Frame frame;
        if (is_node) {
            nodes_.emplace_back();
            frame.node = static_cast<int>(nodes_.size()) - 1;
        } else if (is_rect || is_deco || is_properties) {
            frame.owner = frames_.back().node;
            frame.kind = is_rect ? Frame::Rect : is_deco ? Frame::Deco : Frame::Properties;
        }
        frames_.push_back(frame);
        return depth_ok(ec);
    }

    bool on_object_end(std::size_t, json::error_code& ec) {
        if (frames_.empty()) return fail(ec);
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.node < 0) return true;
        Node node = std::move(nodes_.back());
        nodes_.pop_back();
        if (node.pid && (node.type == "con" || node.type == "floating_con")) {
            SwayWindow window;
            window.id = node.id;
            window.pid = *node.pid;
            window.app_name = !node.app_id.empty() ? node.app_id : node.window_class;
            window.rect = node.rect;
            // A title bar or tab is placed relative to the node's parent.
            if (!node.deco.empty() && !nodes_.empty()) {
                const PixelRect& parent = nodes_.back().rect;
                window.title = {parent.x + node.deco.x, parent.y + node.deco.y, node.deco.width,
                                node.deco.height};
            }
            window.visible = node.visible;
            node.found.insert(node.found.begin(), std::move(window));
        }
        if (node.type == "output") {
            for (auto& window : node.found) {
                if (window.output_name.empty()) window.output_name = node.name;
            }
        }
        auto& target = nodes_.empty() ? result : nodes_.back().found;
        target.insert(target.end(), std::make_move_iterator(node.found.begin()),
                      std::make_move_iterator(node.found.end()));
        return true;
    }

    bool on_array_begin(json::error_code& ec) {
        Frame frame;
        frame.array = true;
        frame.node_list = !frames_.empty() && !frames_.back().array && frames_.back().node >= 0 &&
                          (key_ == "nodes" || key_ == "floating_nodes");
        frames_.push_back(frame);
        return depth_ok(ec);
    }

    bool on_array_end(std::size_t, json::error_code& ec) {
        if (frames_.empty()) return fail(ec);
        frames_.pop_back();
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        partial_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        partial_.append(s.data(), s.size());
        key_ = std::move(partial_);
        partial_.clear();
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        partial_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        partial_.append(s.data(), s.size());
        std::string value = std::move(partial_);
        partial_.clear();
        if (Node* node = member_node()) {
            if (key_ == "type")
                node->type = std::move(value);
            else if (key_ == "name")
                node->name = std::move(value);
            else if (key_ == "app_id")
                node->app_id = std::move(value);
        } else if (Node* owner = property_owner()) {
            if (key_ == "class") owner->window_class = std::move(value);
        }
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t value, json::string_view, json::error_code&) {
        number(static_cast<double>(value), value);
        return true;
    }
    bool on_uint64(std::uint64_t value, json::string_view, json::error_code&) {
        number(static_cast<double>(value), -1);
        return true;
    }
    bool on_double(double value, json::string_view, json::error_code&) {
        number(value, -1);
        return true;
    }
    bool on_bool(bool value, json::error_code&) {
        if (Node* node = member_node(); node != nullptr && key_ == "visible") node->visible = value;
        return true;
    }
    bool on_null(json::error_code&) { return true; }

private:
    struct Frame {
        enum Kind { Plain, Rect, Deco, Properties };
        bool array = false;
        bool node_list = false;  // an array of child nodes
        int node = -1;           // index into nodes_ of the node this object is
        int owner = -1;          // the node a rect or properties object belongs to
        Kind kind = Plain;
    };
    struct Node {
        std::int64_t id = 0;
        std::optional<std::int32_t> pid;
        std::string type;
        std::string name;
        std::string app_id;
        std::string window_class;
        PixelRect rect;
        PixelRect deco;  // relative to the parent node
        bool visible = false;
        std::vector<SwayWindow> found;  // views of the subtree read so far
    };

    // The node whose member is being read, if the innermost object is a node.
    Node* member_node() {
        if (frames_.empty() || frames_.back().array || frames_.back().node < 0) return nullptr;
        return &nodes_[static_cast<std::size_t>(frames_.back().node)];
    }
    Node* property_owner() {
        if (frames_.empty() || frames_.back().kind != Frame::Properties) return nullptr;
        return &nodes_[static_cast<std::size_t>(frames_.back().owner)];
    }

    void number(double value, std::int64_t exact) {
        if (Node* node = member_node()) {
            if (key_ == "id" && exact >= 0) node->id = exact;
            if (key_ == "pid" && exact >= 0 && exact <= std::numeric_limits<std::int32_t>::max()) {
                node->pid = static_cast<std::int32_t>(exact);
            }
            return;
        }
        if (frames_.empty() ||
            (frames_.back().kind != Frame::Rect && frames_.back().kind != Frame::Deco)) {
            return;
        }
        const double limit = 1 << 30;
        const int v = static_cast<int>(value < -limit ? -limit : value > limit ? limit : value);
        Node& owner = nodes_[static_cast<std::size_t>(frames_.back().owner)];
        PixelRect& rect = frames_.back().kind == Frame::Rect ? owner.rect : owner.deco;
        if (key_ == "x")
            rect.x = v;
        else if (key_ == "y")
            rect.y = v;
        else if (key_ == "width")
            rect.width = v;
        else if (key_ == "height")
            rect.height = v;
    }

    bool depth_ok(json::error_code& ec) { return frames_.size() <= 512 || fail(ec); }
    static bool fail(json::error_code& ec) {
        ec = HANDLER_FAULT;
        return false;
    }

    std::vector<Frame> frames_;
    std::vector<Node> nodes_;  // the open nodes, outermost first
    std::string key_;
    std::string partial_;
};

constexpr char MAGIC[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t SUBSCRIBE = 2;
constexpr std::uint32_t GET_TREE = 4;
constexpr std::uint32_t GET_VERSION = 7;
constexpr std::uint32_t EVENT_BIT = 0x80000000u;
// A tree of a few hundred windows is well below this; more is not sway's answer.
constexpr std::uint32_t MESSAGE_LIMIT = 64u << 20;
constexpr auto REQUEST_LIMIT = std::chrono::milliseconds(500);

// Waits for the socket until the deadline; false when it does not become ready.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

bool send_all(int fd, const char* data, std::size_t size,
              std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        if (!wait_ready(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receive_all(int fd, char* data, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        if (!wait_ready(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_message(int fd, std::uint32_t type, std::string_view payload,
                  std::chrono::steady_clock::time_point deadline) {
    char header[14];
    std::memcpy(header, MAGIC, 6);
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(header + 6, &length, 4);
    std::memcpy(header + 10, &type, 4);
    return send_all(fd, header, sizeof header, deadline) &&
           send_all(fd, payload.data(), payload.size(), deadline);
}

// One message into `body`; false when the connection failed or it is not sway's.
bool receive_message(int fd, std::uint32_t& type, std::string& body,
                     std::chrono::steady_clock::time_point deadline) {
    char header[14];
    if (!receive_all(fd, header, sizeof header, deadline) || std::memcmp(header, MAGIC, 6) != 0) {
        return false;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, header + 6, 4);
    std::memcpy(&type, header + 10, 4);
    if (length > MESSAGE_LIMIT) return false;
    body.resize(length);
    return receive_all(fd, body.data(), body.size(), deadline);
}

int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::vector<SwayWindow>> parse_sway_tree(std::string_view text) {
    json::parse_options options;
    options.max_depth = 1024;
    json::basic_parser<TreeHandler> parser(options);
    json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size()) return std::nullopt;
    return std::move(parser.handler().result);
}

std::optional<SwayIpc> SwayIpc::connect_from_environment() {
    const char* path = std::getenv("SWAYSOCK");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return connect(path);
}

std::optional<SwayIpc> SwayIpc::connect(const std::string& path) {
    const int fd = connect_socket(path);
    if (fd < 0) return std::nullopt;
    return SwayIpc(fd);
}

SwayIpc::SwayIpc(SwayIpc&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SwayIpc& SwayIpc::operator=(SwayIpc&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SwayIpc::~SwayIpc() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<SwayWindow>> SwayIpc::windows() {
    if (fd_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_LIMIT;
    std::optional<std::vector<SwayWindow>> windows;
    std::uint32_t type = 0;
    std::string body;
    if (send_message(fd_, GET_TREE, {}, deadline) && receive_message(fd_, type, body, deadline) &&
        type == GET_TREE) {
        windows = parse_sway_tree(body);
    }
    if (!windows) {
        ::close(fd_);
        fd_ = -1;
    }
    return windows;
}

std::optional<SwayEvents> SwayEvents::connect(const std::string& path) {
    const int fd = connect_socket(path);
    if (fd < 0) return std::nullopt;
    SwayEvents events(fd);
    // sway 1.7 has no output event: outputs are followed through Wayland.
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_LIMIT;
    std::uint32_t type = 0;
    if (!send_message(fd, SUBSCRIBE, R"(["window","workspace"])", deadline) ||
        !receive_message(fd, type, events.body_, deadline) || type != SUBSCRIBE ||
        events.body_.find("true") == std::string::npos) {
        return std::nullopt;
    }
    return events;
}

SwayEvents::SwayEvents(SwayEvents&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), body_(std::move(other.body_)) {}

SwayEvents& SwayEvents::operator=(SwayEvents&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        body_ = std::move(other.body_);
    }
    return *this;
}

SwayEvents::~SwayEvents() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<bool> SwayEvents::changed() {
    if (fd_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_LIMIT;
    bool changed = false;
    bool answered = false;
    if (send_message(fd_, GET_VERSION, {}, deadline)) {
        std::uint32_t type = 0;
        while (receive_message(fd_, type, body_, deadline)) {
            if ((type & EVENT_BIT) != 0) {
                changed = true;
            } else if (type == GET_VERSION) {
                answered = true;
                break;
            }
        }
    }
    if (!answered) {
        ::close(fd_);
        fd_ = -1;
        return std::nullopt;
    }
    return changed;
}

}  // namespace zv::wlroots
