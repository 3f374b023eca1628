#include "crowd.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xdg-shell-client.h"

namespace zv::bench {

int sway_connect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool sway_command(int fd, const std::string& command) {
    std::string message = "i3-ipc";
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(command.size()), 0};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += command;
    if (!write_all(fd, message.data(), message.size())) return false;
    char head[14];
    if (!read_all(fd, head, sizeof head)) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, head + 6, 4);
    std::vector<char> body(length);
    return read_all(fd, body.data(), body.size());
}

struct Crowd::State {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    std::vector<wl_buffer*> buffers;
    struct Window {
        wl_surface* surface = nullptr;
        xdg_surface* xsurface = nullptr;
        xdg_toplevel* toplevel = nullptr;
        wl_buffer* buffer = nullptr;
        bool configured = false;
    };
    std::vector<Window> windows;

    ~State() {
        for (auto& w : windows) {
            if (w.toplevel) xdg_toplevel_destroy(w.toplevel);
            if (w.xsurface) xdg_surface_destroy(w.xsurface);
            if (w.surface) wl_surface_destroy(w.surface);
        }
        for (auto* b : buffers) wl_buffer_destroy(b);
        if (wm_base) xdg_wm_base_destroy(wm_base);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (display) wl_display_disconnect(display);
    }
};

namespace {

using State = Crowd::State;

wl_buffer* solid_buffer(wl_shm* shm, int width, int height, std::uint32_t colour) {
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * height;
    const int fd = ::memfd_create("zv-crowd", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto* pixels = static_cast<std::uint32_t*>(map);
    for (std::size_t i = 0; i < size / 4; ++i) pixels[i] = colour;
    ::munmap(map, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    ::close(fd);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    return buffer;
}

void wm_ping(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener WM_BASE = {wm_ping};

void surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* w = static_cast<State::Window*>(data);
    xdg_surface_ack_configure(surface, serial);
    if (!w->configured) {
        wl_surface_attach(w->surface, w->buffer, 0, 0);
        wl_surface_damage_buffer(w->surface, 0, 0, INT32_MAX, INT32_MAX);
    }
    wl_surface_commit(w->surface);
    w->configured = true;
}
const xdg_surface_listener XSURFACE = {surface_configure};

void toplevel_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void toplevel_close(void*, xdg_toplevel*) {}
const xdg_toplevel_listener TOPLEVEL = {toplevel_configure, toplevel_close, nullptr, nullptr};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    auto& s = *static_cast<State*>(data);
    const std::string which = interface;
    if (which == wl_compositor_interface.name) {
        s.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (which == wl_shm_interface.name) {
        s.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == xdg_wm_base_interface.name) {
        s.wm_base =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(s.wm_base, &WM_BASE, &s);
    }
}
void global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY = {global, global_remove};

}  // namespace

std::unique_ptr<Crowd> Crowd::start(const std::string& display, const std::string& sway_socket,
                                    int windows, std::string* error, bool first_moves) {
    std::unique_ptr<Crowd> self(new Crowd());
    self->state_ = std::make_unique<State>();
    State& s = *self->state_;
    const int ipc = sway_connect(sway_socket);
    const bool floated = ipc >= 0 &&
                         sway_command(ipc, "for_window [app_id=\"^zv-crowd\"] floating enable") &&
                         sway_command(ipc, "workspace 1");
    if (ipc >= 0) ::close(ipc);
    if (!floated) {
        *error = "sway IPC refused the crowd's rules";
        return nullptr;
    }
    s.display = wl_display_connect(display.c_str());
    if (s.display == nullptr) {
        *error = "crowd: cannot connect";
        return nullptr;
    }
    wl_registry* registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(registry, &REGISTRY, &s);
    wl_display_roundtrip(s.display);
    wl_registry_destroy(registry);
    if (!s.compositor || !s.shm || !s.wm_base) {
        *error = "crowd: globals missing";
        return nullptr;
    }
    s.buffers.push_back(solid_buffer(s.shm, 96, 64, 0xFFFF8000));
    s.buffers.push_back(solid_buffer(s.shm, 48, 32, 0xFF2060A0));
    s.windows.resize(static_cast<std::size_t>(windows));
    for (int i = 0; i < windows; ++i) {
        State::Window& w = s.windows[static_cast<std::size_t>(i)];
        const bool moves = i == 0 && first_moves;
        w.buffer = s.buffers[moves ? 0 : 1];
        w.surface = wl_compositor_create_surface(s.compositor);
        w.xsurface = xdg_wm_base_get_xdg_surface(s.wm_base, w.surface);
        xdg_surface_add_listener(w.xsurface, &XSURFACE, &w);
        w.toplevel = xdg_surface_get_toplevel(w.xsurface);
        xdg_toplevel_add_listener(w.toplevel, &TOPLEVEL, &w);
        xdg_toplevel_set_app_id(w.toplevel, moves ? "zv-crowd-moving" : "zv-crowd");
        wl_surface_commit(w.surface);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool all = true;
        for (const auto& w : s.windows) all = all && w.configured;
        if (all) break;
        if (std::chrono::steady_clock::now() > deadline || wl_display_roundtrip(s.display) < 0) {
            *error = "crowd: the windows were never configured";
            return nullptr;
        }
    }
    wl_display_roundtrip(s.display);
    self->thread_ = std::thread([raw = self.get()] {
        wl_display* d = raw->state_->display;
        while (!raw->stop_.load()) {
            while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
            wl_display_flush(d);
            pollfd waiter{wl_display_get_fd(d), POLLIN, 0};
            if (::poll(&waiter, 1, 50) > 0) {
                if (wl_display_read_events(d) < 0) return;
            } else {
                wl_display_cancel_read(d);
            }
            if (wl_display_dispatch_pending(d) < 0) return;
        }
    });
    return self;
}

Crowd::~Crowd() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

CrowdMover::CrowdMover(const std::string& sway_socket) : fd_(sway_connect(sway_socket)) {
    thread_ = std::thread([this] {
        for (std::uint32_t i = 0; !stop_.load() && fd_ >= 0; ++i) {
            const std::string command = "[app_id=\"zv-crowd-moving\"] move position " +
                                        std::to_string(100 + i % 700) + " " +
                                        std::to_string(100 + (i * 7) % 400);
            if (!sway_command(fd_, command)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

CrowdMover::~CrowdMover() {
    stop_.store(true);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zv::bench
