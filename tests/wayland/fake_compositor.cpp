#include "fake_compositor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace zv::wltest {
namespace {

void set_error(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

wl_resource* make_resource(wl_client* client, const wl_interface* interface, std::uint32_t version,
                           std::uint32_t id, void* data);

// Every request is accepted and ignored, except that the objects a request makes are made, the
// files it passes are closed and destructors destroy. A virtual key ends the client's connection
// when the compositor was told to (data points at that flag).
int ignore_requests(const void*, void* target, std::uint32_t, const wl_message* message,
                    wl_argument* args) {
    auto* resource = static_cast<wl_resource*>(target);
    const std::string_view name(message->name);
    const bool* end_at_key = static_cast<const bool*>(wl_resource_get_user_data(resource));
    std::size_t i = 0;
    for (const char* c = message->signature; *c != '\0'; ++c) {
        if (*c == '?' || (*c >= '0' && *c <= '9')) continue;
        if (*c == 'n' && message->types[i] != nullptr) {
            make_resource(wl_resource_get_client(resource), message->types[i],
                          static_cast<std::uint32_t>(wl_resource_get_version(resource)), args[i].n,
                          const_cast<bool*>(end_at_key));
        } else if (*c == 'h') {
            ::close(args[i].h);
        }
        ++i;
    }
    if (name == "destroy" || name == "release") {
        wl_resource_destroy(resource);
    } else if (name == "key" && end_at_key != nullptr && *end_at_key &&
               std::string_view(wl_resource_get_class(resource)) ==
                   zwp_virtual_keyboard_v1_interface.name) {
        wl_resource_post_error(resource, 0, "this compositor ends the connection at a key");
    }
    return 0;
}

wl_resource* make_resource(wl_client* client, const wl_interface* interface, std::uint32_t version,
                           std::uint32_t id, void* data) {
    wl_resource* resource = wl_resource_create(client, interface, static_cast<int>(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return nullptr;
    }
    wl_resource_set_dispatcher(resource, ignore_requests, nullptr, data, nullptr);
    return resource;
}

// Globals whose data is the flag: the interface is the one the global was made with.
struct Plain {
    const wl_interface* interface;
    bool* end_at_key;
};

void bind_plain(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    const auto* plain = static_cast<const Plain*>(data);
    make_resource(client, plain->interface, version, id, plain->end_at_key);
}

void bind_seat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* seat = make_resource(client, &wl_seat_interface, version, id, nullptr);
    if (seat == nullptr) return;
    wl_seat_send_capabilities(seat, 0);
    if (version >= WL_SEAT_NAME_SINCE_VERSION) wl_seat_send_name(seat, "seat0");
}

void bind_output(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* output = make_resource(client, &wl_output_interface, version, id, nullptr);
    if (output == nullptr) return;
    wl_output_send_geometry(output, 0, 0, 300, 170, WL_OUTPUT_SUBPIXEL_UNKNOWN, "zv", "fake",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, 1280, 720,
                        60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(output, 1);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(output);
}

}  // namespace

struct FakeCompositor::Server {
    wl_display* display = nullptr;
    Plain pointers{&zwlr_virtual_pointer_manager_v1_interface, nullptr};
    Plain keyboards{&zwp_virtual_keyboard_manager_v1_interface, nullptr};
    ~Server() {
        if (display != nullptr) wl_display_destroy(display);
    }
};

std::unique_ptr<FakeCompositor> FakeCompositor::start(Kind kind, const FakeGlobals& globals,
                                                      std::string* error) {
    std::unique_ptr<FakeCompositor> self(new FakeCompositor());
    char templ[] = "/tmp/zv-fake-wayland-XXXXXX";
    if (::mkdtemp(templ) == nullptr) {
        set_error(error, std::string("mkdtemp: ") + std::strerror(errno));
        return nullptr;
    }
    self->dir_ = templ;
    self->socket_ = self->dir_ + "/wayland-0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, self->socket_.c_str(), sizeof address.sun_path - 1);
    self->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (self->listenFd_ < 0 ||
        ::bind(self->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(self->listenFd_, 16) != 0) {
        set_error(error, "cannot listen at " + self->socket_ + ": " + std::strerror(errno));
        return nullptr;
    }
    if (kind != Kind::Partial) {
        self->thread_ = std::thread([raw = self.get(), kind] { raw->serve_raw(kind); });
        return self;
    }
    self->server_ = std::make_unique<Server>();
    wl_display* display = wl_display_create();
    self->server_->display = display;
    if (display == nullptr || wl_display_add_socket_fd(display, self->listenFd_) != 0) {
        set_error(error, "cannot make the Wayland server");
        return nullptr;
    }
    self->listenFd_ = -1;  // the display owns it now
    if (globals.seat) wl_global_create(display, &wl_seat_interface, 5, nullptr, bind_seat);
    if (globals.output) wl_global_create(display, &wl_output_interface, 3, nullptr, bind_output);
    self->end_at_key_ = globals.end_at_key;
    self->server_->pointers.end_at_key = &self->end_at_key_;
    self->server_->keyboards.end_at_key = &self->end_at_key_;
    if (globals.virtual_pointer) {
        wl_global_create(display, &zwlr_virtual_pointer_manager_v1_interface, 2,
                         &self->server_->pointers, bind_plain);
    }
    if (globals.virtual_keyboard) {
        wl_global_create(display, &zwp_virtual_keyboard_manager_v1_interface, 1,
                         &self->server_->keyboards, bind_plain);
    }
    self->thread_ = std::thread([raw = self.get(), display] {
        wl_event_loop* loop = wl_display_get_event_loop(display);
        while (!raw->stop_.load()) {
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(display);
        }
    });
    return self;
}

void FakeCompositor::serve_raw(Kind kind) {
    std::vector<int> clients;
    // A header that names object 1 with a length far beyond what follows: no message ever
    // completes, then bytes no client knows.
    const unsigned char garbage[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x7f,
                                     0xde, 0xad, 0xbe, 0xef, 0xff, 0xff, 0xff, 0xff};
    while (!stop_.load()) {
        pollfd waiter{listenFd_, POLLIN, 0};
        if (::poll(&waiter, 1, 20) != 1) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        clients.push_back(client);
        if (kind == Kind::Garbage && ::write(client, garbage, sizeof garbage) < 0) {
            // A client that already left has nothing to read.
        }
    }
    for (const int client : clients) ::close(client);
}

FakeCompositor::~FakeCompositor() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    server_.reset();
    if (listenFd_ >= 0) ::close(listenFd_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace zv::wltest
