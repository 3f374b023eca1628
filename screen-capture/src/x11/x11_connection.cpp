#include "x11_connection.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <X11/Xauth.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zv/log_escape.h>
#include <zv/x11_socket.h>
#include <zv/xcb_reply.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "blocking_sockets.h"
#include "window_stack.h"

namespace zv::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using x11socket::append_padded;
using x11socket::connect_display;
using x11socket::read_fully;
using x11socket::server_text;
using x11socket::well_formed_setup;

// The whole connection setup, the extension checks included, ends by then: xcb reads the
// server's answer blocking and without limit, so the answer is read here, and xcb is given it
// to parse on a socket pair before it takes over the server's socket.
constexpr std::chrono::milliseconds CONNECT_DEADLINE{2000};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The cookie xcb would present: the authority file's best entry for this display, by the
// host's name for a local or loopback socket, by the address otherwise.
std::pair<std::string, std::string> cookie_for(int fd, int number) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    unsigned short family = FamilyLocal;
    std::string address;
    if (peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        address.assign(reinterpret_cast<const char*>(&in.sin_addr), 4);
        family = static_cast<unsigned char>(address[0]) == 127 ? FamilyLocal : XCB_FAMILY_INTERNET;
    } else if (peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        address.assign(reinterpret_cast<const char*>(&in6.sin6_addr), 16);
        family = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) ? FamilyLocal : XCB_FAMILY_INTERNET_6;
    }
    if (family == FamilyLocal) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return {};
        address = host;
    }
    const std::string display = std::to_string(number);
    static const char MIT[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {const_cast<char*>(MIT)};
    int lengths[] = {static_cast<int>(sizeof MIT - 1)};
    Xauth* entry = XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()),
                                        address.data(), static_cast<unsigned short>(display.size()),
                                        display.c_str(), 1, names, lengths);
    if (entry == nullptr) return {};
    std::pair<std::string, std::string> cookie{std::string(entry->name, entry->name_length),
                                               std::string(entry->data, entry->data_length)};
    XauDisposeAuth(entry);
    return cookie;
}

// Shuts a socket down at a deadline unless cancelled first, so that a blocking wait on it ends.
class ShutdownAt {
public:
    ShutdownAt(int fd, Clock::time_point end)
        : thread_([this, fd, end] {
              std::unique_lock guard(lock_);
              if (!done_cv_.wait_until(guard, end, [this] { return done_; })) {
                  ::shutdown(fd, SHUT_RDWR);
                  fired_ = true;
              }
          }) {}
    ~ShutdownAt() {
        {
            const std::lock_guard guard(lock_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    bool fired() {
        const std::lock_guard guard(lock_);
        return fired_;
    }

private:
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// An xcb connection to the display, its setup exchanged here within `end`. Null with `error`.
// The socket is registered with BlockingSockets from the moment it is connected, so a stop
// breaks the exchange too; `registration` receives the handle, which stays with the connection
// (0 on failure, the socket then unregistered).
xcb_connection_t* connect_within(const char* display_name, Clock::time_point end, int* screen,
                                 X11Error* error, std::uint64_t* registration) {
    *registration = 0;
    const auto cannot = [&](const std::string& why) {
        *error = {X11ErrorCode::CannotConnect, why};
        return nullptr;
    };
    char* host = nullptr;
    int number = 0;
    if (xcb_parse_display(display_name, &host, &number, screen) == 0) {
        return cannot("cannot connect to X server " +
                      (display_name == nullptr && std::getenv("DISPLAY") == nullptr
                           ? std::string("(DISPLAY not set)")
                           : escape_control(display_id(display_name))));
    }
    const std::string host_name = host != nullptr ? host : "";
    std::free(host);
    const std::string name = escape_control(display_id(display_name));
    bool late = false;
    Fd server(connect_display(host_name, number, end, late));
    const auto silent = [&] { return cannot("X server " + name + " did not answer in time"); };
    if (server.get() < 0) return late ? silent() : cannot("cannot connect to X server " + name);
    struct Registered {
        std::uint64_t handle;
        ~Registered() { BlockingSockets::shared().remove(handle); }
    } registered{BlockingSockets::shared().add(server.get())};

    const auto [authName, authData] = cookie_for(server.get(), number);
    std::string request = {'l', 0, 11, 0, 0, 0};
    const auto length16 = [&](std::size_t n) {
        request += static_cast<char>(n & 0xFF);
        request += static_cast<char>((n >> 8) & 0xFF);
    };
    length16(authName.size());
    length16(authData.size());
    request.append(2, '\0');
    append_padded(request, authName);
    append_padded(request, authData);
    if (!x11socket::send_fully(server.get(), request.data(), request.size(), end)) {
        return Clock::now() >= end ? silent() : cannot("cannot connect to X server " + name);
    }
    std::string answer(8, '\0');
    const auto short_answer = [&] {
        return Clock::now() >= end ? silent()
                                   : cannot("X server " + name + " did not answer as an X server");
    };
    if (read_fully(server.get(), answer.data(), 8, end) != 8) return short_answer();
    const auto status = static_cast<unsigned char>(answer[0]);
    if (status > 2) return cannot("X server " + name + " did not answer as an X server");
    const std::size_t words = static_cast<unsigned char>(answer[6]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(answer[7])) << 8;
    answer.resize(8 + words * 4);
    if (read_fully(server.get(), answer.data() + 8, words * 4, end) != words * 4) {
        return short_answer();
    }
    if (status == 0) {
        const std::size_t reason = static_cast<unsigned char>(answer[1]);
        return cannot("X server " + name + " refused the connection: " +
                      server_text(answer.substr(8, std::min(reason, words * 4))));
    }
    if (status == 2) {
        return cannot("X server " + name +
                      " asks for further authentication: " + server_text(answer.substr(8)));
    }

    if (!well_formed_setup(std::string_view(answer).substr(8))) {
        return cannot("X server " + name + " did not answer as an X server");
    }

    // xcb parses the answer from one end of a pair, then that end becomes the server's socket.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return cannot("cannot connect to X server " + name);
    }
    Fd feeder(pair[1]);
    // Only once xcb has written its own request: what it finds to read before then it takes
    // for replies and events.
    std::thread feed([fd = pair[1], &answer, end] {
        char request[12];
        if (read_fully(fd, request, sizeof request, end) != sizeof request) return;
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    });
    xcb_connection_t* c = xcb_connect_to_fd(pair[0], nullptr);
    ::shutdown(pair[1], SHUT_RDWR);
    feed.join();
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return cannot("X server " + name + " did not answer as an X server");
    }
    // The descriptor xcb uses is the server's socket from now on; xcb made its own
    // non-blocking, and the socket pair's data is all read.
    const int flags = ::fcntl(server.get(), F_GETFL);
    if (flags < 0 || ::fcntl(server.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::dup3(server.get(), xcb_get_file_descriptor(c), O_CLOEXEC) < 0) {
        xcb_disconnect(c);
        return cannot("cannot connect to X server " + name);
    }
    *registration = std::exchange(registered.handle, 0);
    return c;
}

xcb_intern_atom_cookie_t intern(xcb_connection_t* c, const char* name) {
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

X11Error missing(const char* what) {
    return {X11ErrorCode::MissingExtension, std::string("X server lacks ") + what};
}

}  // namespace

std::string display_id(const char* display_name) {
    const char* name = display_name != nullptr ? display_name : std::getenv("DISPLAY");
    return name != nullptr ? name : "";
}

std::unique_ptr<XcbConnection> XcbConnection::open(const char* display_name, X11Error* error) {
    std::unique_ptr<XcbConnection> self(new XcbConnection);
    self->displayName_ = display_id(display_name);
    int screen_number = 0;
    const Clock::time_point end = Clock::now() + CONNECT_DEADLINE;
    self->connection_ =
        connect_within(display_name, end, &screen_number, error, &self->registration_);
    if (self->connection_ == nullptr) return nullptr;
    // The checks wait for replies: a server that does not give them by the deadline has the
    // socket shut down under the wait.
    ShutdownAt bound(xcb_get_file_descriptor(self->connection_), end);
    xcb_connection_t* c = self->connection_;
    const xcb_setup_t* setup = xcb_get_setup(c);
    self->resourceIdMask_ = setup->resource_id_mask;
    self->resourceIdBase_ = setup->resource_id_base;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        // As xcb_connect says it for a screen the server lacks.
        *error = {X11ErrorCode::CannotConnect,
                  "cannot connect to X server " + escape_control(self->displayName_)};
        return nullptr;
    }
    self->screen_ = it.data;
    self->root_ = it.data->root;

    // Which extensions the server has, asked all at once; a request of an extension the server
    // lacks would break the connection, so only present ones are asked their version.
    for (xcb_extension_t* id :
         {&xcb_shm_id, &xcb_xfixes_id, &xcb_damage_id, &xcb_res_id, &xcb_randr_id, &xcb_input_id}) {
        xcb_prefetch_extension_data(c, id);
    }
    auto wm_state_atom = intern(c, "WM_STATE");
    auto net_wm_pid_atom = intern(c, "_NET_WM_PID");
    auto present = [&](xcb_extension_t* id) {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, id);
        return data != nullptr && data->present ? data : nullptr;
    };
    const xcb_query_extension_reply_t* shm = present(&xcb_shm_id);
    const xcb_query_extension_reply_t* xfixes = present(&xcb_xfixes_id);
    const xcb_query_extension_reply_t* damage = present(&xcb_damage_id);
    const xcb_query_extension_reply_t* res = present(&xcb_res_id);
    const xcb_query_extension_reply_t* randr = present(&xcb_randr_id);
    const xcb_query_extension_reply_t* xinput = present(&xcb_input_id);

    // Then every present one's version at once.
    xcb_shm_query_version_cookie_t shm_version{};
    xcb_xfixes_query_version_cookie_t xfixes_version{};
    xcb_damage_query_version_cookie_t damage_version{};
    xcb_res_query_version_cookie_t res_version{};
    xcb_randr_query_version_cookie_t randr_version{};
    xcb_input_xi_query_version_cookie_t xinput_version{};
    if (shm) shm_version = xcb_shm_query_version(c);
    if (xfixes) xfixes_version = xcb_xfixes_query_version(c, 5, 0);
    if (damage) damage_version = xcb_damage_query_version(c, 1, 1);
    if (res) res_version = xcb_res_query_version(c, 1, 2);
    if (randr) randr_version = xcb_randr_query_version(c, 1, 5);
    if (xinput) xinput_version = xcb_input_xi_query_version(c, 2, 2);
    XcbReply<xcb_shm_query_version_reply_t> shm_reply;
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes_reply;
    XcbReply<xcb_damage_query_version_reply_t> damage_reply;
    XcbReply<xcb_res_query_version_reply_t> res_reply;
    XcbReply<xcb_randr_query_version_reply_t> randr_reply;
    XcbReply<xcb_input_xi_query_version_reply_t> xinput_reply;
    if (shm) shm_reply = own_reply(xcb_shm_query_version_reply(c, shm_version, nullptr));
    if (xfixes)
        xfixes_reply = own_reply(xcb_xfixes_query_version_reply(c, xfixes_version, nullptr));
    if (damage)
        damage_reply = own_reply(xcb_damage_query_version_reply(c, damage_version, nullptr));
    if (res) res_reply = own_reply(xcb_res_query_version_reply(c, res_version, nullptr));
    if (randr) randr_reply = own_reply(xcb_randr_query_version_reply(c, randr_version, nullptr));
    if (xinput)
        xinput_reply = own_reply(xcb_input_xi_query_version_reply(c, xinput_version, nullptr));
    auto wm_state = own_reply(xcb_intern_atom_reply(c, wm_state_atom, nullptr));
    auto net_wm_pid = own_reply(xcb_intern_atom_reply(c, net_wm_pid_atom, nullptr));
    if (wm_state) self->wmState_ = wm_state->atom;
    if (net_wm_pid) self->netWmPid_ = net_wm_pid->atom;
    if (self->lost()) {
        *error = bound.fired() ? X11Error{X11ErrorCode::CannotConnect,
                                          "X server " + escape_control(self->displayName_) +
                                              " did not answer in time"}
                               : X11Error{X11ErrorCode::ConnectionLost, "X server connection lost"};
        return nullptr;
    }

    // Without MIT-SHM (a server on another machine) the grab copies through the socket.
    self->hasShm_ = shm != nullptr && shm_reply;
    self->hasShmPixmaps_ = self->hasShm_ && shm_reply->shared_pixmaps != 0 &&
                           shm_reply->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    if (xinput != nullptr && xinput_reply &&
        (xinput_reply->major_version > 2 ||
         (xinput_reply->major_version == 2 && xinput_reply->minor_version >= 2))) {
        self->xinputOpcode_ = xinput->major_opcode;
    }
    if (xfixes == nullptr || !xfixes_reply || xfixes_reply->major_version < 2) {
        *error = missing("XFIXES 2.0");
        return nullptr;
    }
    if (damage == nullptr || !damage_reply) {
        *error = missing("DAMAGE");
        return nullptr;
    }
    if (res == nullptr || !res_reply ||
        (res_reply->server_major == 1 && res_reply->server_minor < 2)) {
        *error = missing("X-Resource 1.2");
        return nullptr;
    }
    self->hasRandrMonitors_ = randr != nullptr && randr_reply &&
                              (randr_reply->major_version > 1 || randr_reply->minor_version >= 5);
    self->damageFirstEvent_ = damage->first_event;
    self->xfixesFirstEvent_ = xfixes->first_event;
    return self;
}

XcbConnection::~XcbConnection() {
    BlockingSockets::shared().remove(registration_);
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::optional<std::vector<X11Monitor>> XcbConnection::monitors() const {
    std::vector<X11Monitor> result;
    const X11Monitor whole_screen{
        0, "screen", 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, true};
    if (!hasRandrMonitors_) {
        result.push_back(whole_screen);
        return result;
    }
    xcb_connection_t* c = connection_;
    auto reply =
        own_reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
    if (!reply) return std::nullopt;
    if (reply->nMonitors == 0) {
        // Every output off, or none at all: the screen still shows, as one display.
        auto geometry = own_reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
        if (!geometry) return std::nullopt;
        result.push_back(whole_screen);
        result.back().width = geometry->width;
        result.back().height = geometry->height;
        return result;
    }
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        result.push_back({m.name, "", m.x, m.y, m.width, m.height, m.primary != 0});
        names.push_back(xcb_get_atom_name(c, m.name));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto name = own_reply(xcb_get_atom_name_reply(c, names[i], nullptr));
        if (name) {
            result[i].name.assign(
                xcb_get_atom_name_name(name.get()),
                static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
        }
    }
    return result;
}

std::vector<std::pair<std::uint32_t, std::int32_t>> XcbConnection::client_pids() const {
    std::vector<std::pair<std::uint32_t, std::int32_t>> result;
    const xcb_res_client_id_spec_t wanted{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto reply = own_reply(xcb_res_query_client_ids_reply(
        connection_, xcb_res_query_client_ids(connection_, 1, &wanted), nullptr));
    if (!reply) return result;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
        const auto pid = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
        // Each value starts with the client id and mask it answers for.
        const auto* id = reinterpret_cast<const xcb_res_client_id_spec_t*>(it.data);
        result.emplace_back(id->client, pid);
    }
    return result;
}

std::int32_t XcbConnection::own_pid_as_seen_by_server() const {
    return owner_pid(resourceIdBase_, resourceIdMask_, client_pids());
}

std::int32_t XcbConnection::owner_pid(
    std::uint32_t window, std::uint32_t resource_id_mask,
    const std::vector<std::pair<std::uint32_t, std::int32_t>>& pids) {
    const std::uint32_t base = window & ~resource_id_mask;
    for (const auto& [client, pid] : pids) {
        if ((client & ~resource_id_mask) == base) return pid;
    }
    return 0;
}

std::vector<X11Application> XcbConnection::applications() const {
    std::vector<X11Application> result;
    const auto windows = top_level_windows(*this);
    if (!windows) return result;
    // In the server's client order: that is the order client_pids reports.
    for (const auto& [client, pid] : client_pids()) {
        if (pid == 0) continue;
        bool owns = false;
        for (const auto& window : *windows) {
            if (!window.drawn) continue;
            for (std::int32_t p : window.pids) owns = owns || p == pid;
        }
        bool listed = false;
        for (const auto& app : result) listed = listed || app.pid == pid;
        if (owns && !listed) result.push_back({pid, process_name(pid)});
    }
    return result;
}

std::string process_name(std::int32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    std::string argv0;
    if (cmdline) std::getline(cmdline, argv0, '\0');
    if (!argv0.empty()) {
        const auto slash = argv0.rfind('/');
        return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    }
    std::ifstream comm(dir + "/comm");
    std::string name;
    if (comm) std::getline(comm, name);
    return name;
}

}  // namespace zv::x11
