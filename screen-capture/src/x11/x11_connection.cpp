#include "x11_connection.h"

#include <X11/Xauth.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <zv/xcb_reply.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "blocking_sockets.h"
#include "window_stack.h"

namespace zv::x11 {
namespace {

xcb_intern_atom_cookie_t intern(xcb_connection_t* c, const char* name) {
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

X11Error missing(const char* what) {
    return {X11ErrorCode::missing_extension, std::string("X server lacks ") + what};
}

// The socket of local display `number`: the abstract address first, then the file, as xcb
// tries them. -1 when neither answers.
int connect_local(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof address.sun_path) return -1;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                   path.size() + !abstract);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

// A local display's connection over a socket connected here, so that the socket is registered
// (and a stop can break it) before the server's greeting is read: xcb_connect would wait for
// that greeting with no descriptor to be had. The cookie is the one xcb_connect would send
// (the Xauthority entry for this machine and display). Null when `name` is no local display
// or names a screen the server lacks.
xcb_connection_t* connect_registered(const char* name, int* screen, std::uint64_t* registration) {
    char* host = nullptr;
    int number = 0;
    if (xcb_parse_display(name, &host, &number, screen) == 0) return nullptr;
    const bool local = host[0] == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    if (!local) return nullptr;
    const int fd = connect_local(number);
    if (fd < 0) return nullptr;
    *registration = BlockingSockets::shared().add(fd);
    char machine[256] = {};
    (void)::gethostname(machine, sizeof machine - 1);
    const std::string display = std::to_string(number);
    char cookieName[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {cookieName};
    int lengths[] = {static_cast<int>(sizeof cookieName - 1)};
    Xauth* entry = XauGetBestAuthByAddr(
        FamilyLocal, static_cast<unsigned short>(std::strlen(machine)), machine,
        static_cast<unsigned short>(display.size()), display.c_str(), 1, names, lengths);
    xcb_auth_info_t auth{};
    if (entry != nullptr) auth = {entry->name_length, entry->name, entry->data_length, entry->data};
    // Owns (and on failure closes) the descriptor; the cookie is sent before it returns.
    xcb_connection_t* connection = xcb_connect_to_fd(fd, entry != nullptr ? &auth : nullptr);
    if (entry != nullptr) XauDisposeAuth(entry);
    // A screen the server lacks: xcb_connect tells, with the error it gives.
    if (xcb_connection_has_error(connection) == 0 &&
        *screen >= xcb_setup_roots_length(xcb_get_setup(connection))) {
        xcb_disconnect(connection);
        BlockingSockets::shared().remove(*registration);
        *registration = 0;
        return nullptr;
    }
    return connection;
}

}  // namespace

std::string display_id(const char* displayName) {
    const char* name = displayName != nullptr ? displayName : std::getenv("DISPLAY");
    return name != nullptr ? name : "";
}

std::unique_ptr<XcbConnection> XcbConnection::open(const char* displayName, X11Error* error) {
    std::unique_ptr<XcbConnection> self(new XcbConnection);
    self->displayName_ = display_id(displayName);
    int screenNumber = 0;
    self->connection_ = connect_registered(displayName, &screenNumber, &self->registration_);
    if (self->connection_ == nullptr) {
        // A display over the network: its greeting is waited for by xcb alone.
        self->connection_ = xcb_connect(displayName, &screenNumber);
        if (xcb_connection_has_error(self->connection_) == 0) {
            self->registration_ =
                BlockingSockets::shared().add(xcb_get_file_descriptor(self->connection_));
        }
    }
    if (xcb_connection_has_error(self->connection_) != 0) {
        *error = {X11ErrorCode::cannot_connect,
                  "cannot connect to X server " + (self->displayName_.empty()
                                                       ? std::string("(DISPLAY not set)")
                                                       : self->displayName_)};
        return nullptr;
    }
    xcb_connection_t* c = self->connection_;
    const xcb_setup_t* setup = xcb_get_setup(c);
    self->resourceIdMask_ = setup->resource_id_mask;
    self->resourceIdBase_ = setup->resource_id_base;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        *error = {X11ErrorCode::cannot_connect,
                  "X server has no screen " + std::to_string(screenNumber)};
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
    auto wmStateAtom = intern(c, "WM_STATE");
    auto netWmPidAtom = intern(c, "_NET_WM_PID");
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
    xcb_shm_query_version_cookie_t shmVersion{};
    xcb_xfixes_query_version_cookie_t xfixesVersion{};
    xcb_damage_query_version_cookie_t damageVersion{};
    xcb_res_query_version_cookie_t resVersion{};
    xcb_randr_query_version_cookie_t randrVersion{};
    xcb_input_xi_query_version_cookie_t xinputVersion{};
    if (shm) shmVersion = xcb_shm_query_version(c);
    if (xfixes) xfixesVersion = xcb_xfixes_query_version(c, 5, 0);
    if (damage) damageVersion = xcb_damage_query_version(c, 1, 1);
    if (res) resVersion = xcb_res_query_version(c, 1, 2);
    if (randr) randrVersion = xcb_randr_query_version(c, 1, 5);
    if (xinput) xinputVersion = xcb_input_xi_query_version(c, 2, 2);
    XcbReply<xcb_shm_query_version_reply_t> shmReply;
    XcbReply<xcb_xfixes_query_version_reply_t> xfixesReply;
    XcbReply<xcb_damage_query_version_reply_t> damageReply;
    XcbReply<xcb_res_query_version_reply_t> resReply;
    XcbReply<xcb_randr_query_version_reply_t> randrReply;
    XcbReply<xcb_input_xi_query_version_reply_t> xinputReply;
    if (shm) shmReply = own_reply(xcb_shm_query_version_reply(c, shmVersion, nullptr));
    if (xfixes) xfixesReply = own_reply(xcb_xfixes_query_version_reply(c, xfixesVersion, nullptr));
    if (damage) damageReply = own_reply(xcb_damage_query_version_reply(c, damageVersion, nullptr));
    if (res) resReply = own_reply(xcb_res_query_version_reply(c, resVersion, nullptr));
    if (randr) randrReply = own_reply(xcb_randr_query_version_reply(c, randrVersion, nullptr));
    if (xinput)
        xinputReply = own_reply(xcb_input_xi_query_version_reply(c, xinputVersion, nullptr));
    auto wmState = own_reply(xcb_intern_atom_reply(c, wmStateAtom, nullptr));
    auto netWmPid = own_reply(xcb_intern_atom_reply(c, netWmPidAtom, nullptr));
    if (wmState) self->wmState_ = wmState->atom;
    if (netWmPid) self->netWmPid_ = netWmPid->atom;
    if (self->lost()) {
        *error = {X11ErrorCode::connection_lost, "X server connection lost"};
        return nullptr;
    }

    // Without MIT-SHM (a server on another machine) the grab copies through the socket.
    self->hasShm_ = shm != nullptr && shmReply;
    self->hasShmPixmaps_ = self->hasShm_ && shmReply->shared_pixmaps != 0 &&
                           shmReply->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    if (xinput != nullptr && xinputReply &&
        (xinputReply->major_version > 2 ||
         (xinputReply->major_version == 2 && xinputReply->minor_version >= 2))) {
        self->xinputOpcode_ = xinput->major_opcode;
    }
    if (xfixes == nullptr || !xfixesReply || xfixesReply->major_version < 2) {
        *error = missing("XFIXES 2.0");
        return nullptr;
    }
    if (damage == nullptr || !damageReply) {
        *error = missing("DAMAGE");
        return nullptr;
    }
    if (res == nullptr || !resReply ||
        (resReply->server_major == 1 && resReply->server_minor < 2)) {
        *error = missing("X-Resource 1.2");
        return nullptr;
    }
    self->hasRandrMonitors_ = randr != nullptr && randrReply &&
                              (randrReply->major_version > 1 || randrReply->minor_version >= 5);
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
    const X11Monitor wholeScreen{
        0, "screen", 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, true};
    if (!hasRandrMonitors_) {
        result.push_back(wholeScreen);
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
        result.push_back(wholeScreen);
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
    std::uint32_t window, std::uint32_t resourceIdMask,
    const std::vector<std::pair<std::uint32_t, std::int32_t>>& pids) {
    const std::uint32_t base = window & ~resourceIdMask;
    for (const auto& [client, pid] : pids) {
        if ((client & ~resourceIdMask) == base) return pid;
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
