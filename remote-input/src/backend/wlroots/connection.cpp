#include "connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"

namespace zv::wlroots {
namespace {

void drop_output(Output& output) {
    if (output.xdg) zxdg_output_v1_destroy(output.xdg);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(output.output)) >= 3)
        wl_output_release(output.output);
    else
        wl_output_destroy(output.output);
}

}  // namespace

struct Connection::Access {
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto& c = *static_cast<Connection*>(data);
        const std::string_view which(interface);
        if (which == wl_seat_interface.name && !c.seat_) {
            c.seat_ = static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
            c.seat_global_ = name;
        } else if (which == wl_output_interface.name) {
            c.bind_output(name, version);
        } else if (which == zwlr_virtual_pointer_manager_v1_interface.name && version >= 2) {
            c.pointers_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 2));
        } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
            c.keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (which == zxdg_output_manager_v1_interface.name && version >= 2) {
            c.xdg_outputs_ = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
                registry, name, &zxdg_output_manager_v1_interface, version < 3 ? version : 3));
            for (auto& output : c.outputs_) c.describe_logically(*output);
        }
    }

    static void global_remove(void* data, wl_registry*, std::uint32_t name) {
        auto& c = *static_cast<Connection*>(data);
        if (name == c.seat_global_) c.failed_ = true;  // no seat, nothing to inject into
        for (auto it = c.outputs_.begin(); it != c.outputs_.end(); ++it) {
            if ((*it)->global != name) continue;
            drop_output(**it);
            c.outputs_.erase(it);
            ++c.removals_;
            break;
        }
    }

    static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t,
                         std::int32_t, std::int32_t, const char*, const char*,
                         std::int32_t transform) {
        auto& o = *static_cast<Output*>(data);
        o.x = x;
        o.y = y;
        o.transform = transform;
    }
    static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                     std::int32_t height, std::int32_t) {
        auto& o = *static_cast<Output*>(data);
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
        o.mode_width = width;
        o.mode_height = height;
    }
    static void done(void* data, wl_output*) { static_cast<Output*>(data)->done = true; }
    static void scale(void* data, wl_output*, std::int32_t factor) {
        static_cast<Output*>(data)->scale = factor;
    }

    static void logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto& o = *static_cast<Output*>(data);
        o.logical_x = x;
        o.logical_y = y;
    }
    static void logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        auto& o = *static_cast<Output*>(data);
        o.logical_width = width;
        o.logical_height = height;
        o.has_logical_size = true;
    }
    static void xdg_done(void*, zxdg_output_v1*) {}
    static void xdg_name(void*, zxdg_output_v1*, const char*) {}
    static void xdg_description(void*, zxdg_output_v1*, const char*) {}
};

namespace {

const wl_registry_listener REGISTRY = {Connection::Access::global,
                                       Connection::Access::global_remove};
const wl_output_listener OUTPUT = {Connection::Access::geometry,
                                   Connection::Access::mode,
                                   Connection::Access::done,
                                   Connection::Access::scale,
                                   nullptr,
                                   nullptr};
const zxdg_output_v1_listener XDG_OUTPUT = {
    Connection::Access::logical_position, Connection::Access::logical_size,
    Connection::Access::xdg_done, Connection::Access::xdg_name,
    Connection::Access::xdg_description};

void sync_done(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}
const wl_callback_listener SYNC = {sync_done};

using SteadyClock = std::chrono::steady_clock;

int millis_left(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

void Connection::bind_output(std::uint32_t global, std::uint32_t version) {
    auto output = std::make_unique<Output>();
    output->global = global;
    output->output = static_cast<wl_output*>(
        wl_registry_bind(registry_, global, &wl_output_interface, version < 3 ? version : 3));
    wl_output_add_listener(output->output, &OUTPUT, output.get());
    describe_logically(*output);
    outputs_.push_back(std::move(output));
}

void Connection::describe_logically(Output& output) {
    if (!xdg_outputs_ || output.xdg) return;
    output.xdg = zxdg_output_manager_v1_get_xdg_output(xdg_outputs_, output.output);
    zxdg_output_v1_add_listener(output.xdg, &XDG_OUTPUT, &output);
}

std::unique_ptr<Connection> Connection::open(const std::string& name, std::string* why,
                                             bool* timed_out) {
    if (timed_out) *timed_out = false;
    const std::string shown = name.empty() ? "wayland-0" : name;
    std::unique_ptr<Connection> c(new Connection());
    c->display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (!c->display_) {
        if (why) *why = "cannot connect to the Wayland compositor at " + shown;
        return nullptr;
    }
    c->registry_ = wl_display_get_registry(c->display_);
    wl_registry_add_listener(c->registry_, &REGISTRY, c.get());
    // The first round trip brings the globals, the second what was bound meanwhile says; both
    // within one deadline.
    const auto deadline = SteadyClock::now() + COMPOSITOR_DEADLINE;
    if (!c->roundtrip_until(deadline) || !c->roundtrip_until(deadline)) {
        if (timed_out) *timed_out = c->stalled_;
        if (why) {
            *why = c->stalled_ ? "the Wayland compositor at " + shown + " did not answer within " +
                                     std::to_string(COMPOSITOR_DEADLINE.count() / 1000) + " s"
                               : "the Wayland compositor at " + shown + " ended the connection";
        }
        return nullptr;
    }
    return c;
}

std::string Connection::missing() const {
    std::string missing;
    const auto add = [&](const char* what) {
        missing += missing.empty() ? "compositor offers no " : ", no ";
        missing += what;
    };
    if (!seat_) add("seat (wl_seat)");
    if (!pointers_) add("virtual pointer (zwlr_virtual_pointer_manager_v1 version 2)");
    if (!keyboards_) add("virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    return missing;
}

Connection::~Connection() {
    for (auto& output : outputs_) drop_output(*output);
    if (xdg_outputs_) zxdg_output_manager_v1_destroy(xdg_outputs_);
    if (pointers_) zwlr_virtual_pointer_manager_v1_destroy(pointers_);
    if (keyboards_) zwp_virtual_keyboard_manager_v1_destroy(keyboards_);
    if (seat_ && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(seat_)) >= 5)
        wl_seat_release(seat_);
    else if (seat_)
        wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

std::vector<const Output*> Connection::outputs() const {
    std::vector<const Output*> ready;
    for (const auto& output : outputs_) {
        if (described(*output)) ready.push_back(output.get());
    }
    return ready;
}

bool Connection::described(const Output& output) {
    return output.done && output.mode_width > 0 && output.mode_height > 0 &&
           (!output.xdg || output.has_logical_size);
}

const Output* Connection::output(std::uint32_t global) const {
    for (const auto& output : outputs_) {
        if (output->global == global) return described(*output) ? output.get() : nullptr;
    }
    return nullptr;
}

bool Connection::broken() const {
    return failed_ || wl_display_get_error(display_) != 0;
}

void Connection::dispatch() {
    if (broken()) return;
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return;
    }
    pollfd waiter{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&waiter, 1, 0) > 0 && (waiter.revents & POLLIN) != 0) {
        if (wl_display_read_events(display_) < 0) return;
    } else {
        wl_display_cancel_read(display_);
        if ((waiter.revents & (POLLERR | POLLHUP)) != 0) {
            failed_ = true;
            return;
        }
    }
    wl_display_dispatch_pending(display_);
}

bool Connection::flush() {
    return flush_until(SteadyClock::now() + COMPOSITOR_DEADLINE);
}

bool Connection::flush_until(SteadyClock::time_point deadline) {
    if (broken()) return false;
    for (;;) {
        if (wl_display_flush(display_) >= 0) return !broken();
        if (errno != EAGAIN) {
            failed_ = true;
            return false;
        }
        const int left = millis_left(deadline);
        if (left <= 0) {
            failed_ = stalled_ = true;
            return false;
        }
        // Read meanwhile: a compositor whose own writes to us back up ends the connection.
        dispatch();
        if (broken()) return false;
        pollfd waiter{wl_display_get_fd(display_), POLLOUT, 0};
        ::poll(&waiter, 1, left);
    }
}

bool Connection::roundtrip() {
    return roundtrip_until(SteadyClock::now() + COMPOSITOR_DEADLINE);
}

bool Connection::roundtrip_until(SteadyClock::time_point deadline) {
    if (broken()) return false;
    bool done = false;
    wl_callback* sync = wl_display_sync(display_);
    wl_callback_add_listener(sync, &SYNC, &done);
    bool ok = flush_until(deadline);
    while (ok && !done) {
        if (wl_display_prepare_read(display_) != 0) {
            ok = wl_display_dispatch_pending(display_) >= 0;
            continue;
        }
        pollfd waiter{wl_display_get_fd(display_), POLLIN, 0};
        const int left = millis_left(deadline);
        const int ready = left > 0 ? ::poll(&waiter, 1, left) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display_);
            if (ready == 0) stalled_ = true;
            ok = ready < 0 && errno == EINTR;
            continue;
        }
        ok = wl_display_read_events(display_) >= 0 && wl_display_dispatch_pending(display_) >= 0;
    }
    if (!ok) failed_ = true;
    wl_callback_destroy(sync);
    return ok && done && !broken();
}

}  // namespace zv::wlroots
