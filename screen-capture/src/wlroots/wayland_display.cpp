#include "wayland_display.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <utility>

#include "wlr-screencopy-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"

namespace zv::wlroots {

struct WaylandDisplay::Output {
    WaylandDisplay* owner = nullptr;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    WaylandOutput info;
    bool output_done = false;  // wl_output.done seen (v2 and later)
    bool logical_known = false;

    ~Output() {
        if (xdg != nullptr) zxdg_output_v1_destroy(xdg);
        if (output != nullptr) {
            if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
                wl_output_release(output);
            } else {
                wl_output_destroy(output);
            }
        }
    }
    bool complete() const {
        return output_done && !info.name.empty() && info.pixel_width > 0 && info.pixel_height > 0 &&
               (xdg == nullptr || logical_known);
    }
};

namespace {

using Output = WaylandDisplay::Output;

void output_geometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, const char*, const char*, std::int32_t transform) {
    static_cast<Output*>(data)->info.transform = transform;
}
void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                 std::int32_t height, std::int32_t) {
    auto* output = static_cast<Output*>(data);
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    output->info.pixel_width = width;
    output->info.pixel_height = height;
}
void output_done(void* data, wl_output*) {
    static_cast<Output*>(data)->output_done = true;
}
void output_scale(void*, wl_output*, std::int32_t) {}
void output_name(void* data, wl_output*, const char* name) {
    auto* output = static_cast<Output*>(data);
    output->info.name = name;
}
void output_description(void* data, wl_output*, const char* description) {
    static_cast<Output*>(data)->info.description = description;
}
const wl_output_listener OUTPUT_LISTENER = {output_geometry, output_mode, output_done,
                                            output_scale,    output_name, output_description};

void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* output = static_cast<Output*>(data);
    output->info.logical.x = x;
    output->info.logical.y = y;
}
void xdg_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* output = static_cast<Output*>(data);
    output->info.logical.width = width;
    output->info.logical.height = height;
    output->logical_known = true;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) {
    auto* output = static_cast<Output*>(data);
    if (!output->info.name.empty()) return;  // wl_output's own name comes first when it has one
    output->info.name = name;
}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XDG_OUTPUT_LISTENER = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                     xdg_description};

void sync_done(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}
const wl_callback_listener SYNC_LISTENER = {sync_done};

void attach_xdg(Output& output, zxdg_output_manager_v1* manager) {
    if (manager == nullptr || output.xdg != nullptr) return;
    output.xdg = zxdg_output_manager_v1_get_xdg_output(manager, output.output);
    zxdg_output_v1_add_listener(output.xdg, &XDG_OUTPUT_LISTENER, &output);
}

}  // namespace

void WaylandDisplay::on_global(void* data, wl_registry* registry, std::uint32_t name,
                               const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandDisplay*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && self->shm_ == nullptr) {
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
               self->screencopy_ == nullptr) {
        self->screencopyVersion_ = std::min<std::uint32_t>(version, 3);
        self->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, self->screencopyVersion_));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               self->xdgOutputManager_ == nullptr && version >= 2) {
        self->xdgOutputManager_ = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
        for (auto& output : self->outputs_) attach_xdg(*output, self->xdgOutputManager_);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        auto output = std::make_unique<Output>();
        output->owner = self;
        output->info.registry_name = name;
        output->info.id = name;
        output->output = static_cast<wl_output*>(wl_registry_bind(
            registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 4)));
        wl_output_add_listener(output->output, &OUTPUT_LISTENER, output.get());
        attach_xdg(*output, self->xdgOutputManager_);
        self->outputs_.push_back(std::move(output));
    }
}

void WaylandDisplay::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WaylandDisplay*>(data);
    auto& outputs = self->outputs_;
    const auto before = outputs.size();
    outputs.erase(std::remove_if(outputs.begin(), outputs.end(),
                                 [&](const auto& o) { return o->info.registry_name == name; }),
                  outputs.end());
    if (outputs.size() != before) self->removed_.push_back(name);
}

std::unique_ptr<WaylandDisplay> WaylandDisplay::open(const char* name, WlrootsError* error) {
    std::unique_ptr<WaylandDisplay> self(new WaylandDisplay());
    self->display_ = wl_display_connect(name);
    if (self->display_ == nullptr) {
        const char* shown = name != nullptr ? name : std::getenv("WAYLAND_DISPLAY");
        *error = {WlrootsErrorCode::CannotConnect,
                  std::string("cannot connect to the Wayland compositor at ") +
                      (shown != nullptr ? shown : "wayland-0")};
        return nullptr;
    }
    static const wl_registry_listener LISTENER = {&WaylandDisplay::on_global,
                                                  &WaylandDisplay::on_global_remove};
    self->registry_ = wl_display_get_registry(self->display_);
    wl_registry_add_listener(self->registry_, &LISTENER, self.get());
    // Globals, then the outputs' and xdg_outputs' first descriptions.
    if (!self->roundtrip_with_deadline(2)) {
        *error = {WlrootsErrorCode::ConnectionLost, "Wayland compositor did not answer"};
        return nullptr;
    }
    if (self->shm_ == nullptr || self->screencopy_ == nullptr) {
        *error = {WlrootsErrorCode::MissingProtocol,
                  "compositor offers no screen copy (zwlr_screencopy_manager_v1 and wl_shm)"};
        return nullptr;
    }
    return self;
}

WaylandDisplay::~WaylandDisplay() {
    outputs_.clear();
    if (xdgOutputManager_ != nullptr) zxdg_output_manager_v1_destroy(xdgOutputManager_);
    if (screencopy_ != nullptr) zwlr_screencopy_manager_v1_destroy(screencopy_);
    if (shm_ != nullptr) wl_shm_destroy(shm_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
}

bool WaylandDisplay::roundtrip_with_deadline(int rounds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; i < rounds; ++i) {
        bool done = false;
        wl_callback* sync = wl_display_sync(display_);
        wl_callback_add_listener(sync, &SYNC_LISTENER, &done);
        while (!done) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !dispatch(static_cast<int>(left.count()), -1)) {
                wl_callback_destroy(sync);
                return false;
            }
        }
        wl_callback_destroy(sync);
    }
    return true;
}

std::vector<WaylandOutput> WaylandDisplay::outputs() const {
    std::vector<WaylandOutput> result;
    for (const auto& output : outputs_) {
        if (!output->complete()) continue;
        WaylandOutput info = output->info;
        if (turns_sideways(info.transform)) std::swap(info.pixel_width, info.pixel_height);
        if (output->xdg == nullptr) info.logical = {0, 0, info.pixel_width, info.pixel_height};
        result.push_back(info);
    }
    return result;
}

wl_output* WaylandDisplay::output_object(std::uint32_t registry_name) const {
    for (const auto& output : outputs_) {
        if (output->info.registry_name == registry_name) return output->output;
    }
    return nullptr;
}

bool WaylandDisplay::removed(std::uint32_t registry_name) const {
    return std::find(removed_.begin(), removed_.end(), registry_name) != removed_.end();
}

bool WaylandDisplay::flush() {
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) return false;
        pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
        if (::poll(&p, 1, 1000) != 1) return false;
    }
    return true;
}

bool WaylandDisplay::dispatch(int timeout_ms, int wake_fd) {
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

}  // namespace zv::wlroots
