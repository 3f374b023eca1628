// One client connection to a wlroots compositor: the globals a capture needs (wl_shm,
// screencopy, xdg_output) and every output with its name, pixel size and place in the layout.
// Everything on one thread: the one that opened it, or the capture thread it was handed to.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_geometry.h"
#include "wlroots_error.h"

struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace zv::wlroots {

struct WaylandOutput {
    std::uint32_t registry_name = 0;
    // The display id: the registry name, which every client of the compositor sees for this
    // output and which is never given to another while the compositor runs (the input helper
    // reports the same ids).
    std::uint32_t id = 0;
    std::string name;
    std::string description;
    // The current mode in the output's upright orientation: a quarter turn swaps its sides.
    int pixel_width = 0;
    int pixel_height = 0;
    // wl_output's transform: how the compositor turns and mirrors the upright picture into the
    // output's own, which is what screencopy copies.
    std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    PixelRect logical;  // from xdg_output: position and size in the layout
};

class WaylandDisplay {
public:
    // null `name`: $WAYLAND_DISPLAY. Waits (at most about a second) until the outputs are known.
    static std::unique_ptr<WaylandDisplay> open(const char* name, WlrootsError* error);
    ~WaylandDisplay();
    WaylandDisplay(const WaylandDisplay&) = delete;
    WaylandDisplay& operator=(const WaylandDisplay&) = delete;

    wl_display* get() const { return display_; }
    wl_shm* shm() const { return shm_; }
    zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
    std::uint32_t screencopy_version() const { return screencopyVersion_; }

    // The outputs whose description is complete, in the order the compositor announced them.
    std::vector<WaylandOutput> outputs() const;
    // The wl_output of a listed output, null when it is gone.
    wl_output* output_object(std::uint32_t registry_name) const;
    // True once the output of this registry name was announced as removed.
    bool removed(std::uint32_t registry_name) const;
    // The connection failed (the compositor ended, or a protocol error): nothing more comes.
    bool lost() const { return wl_display_get_error(display_) != 0; }

    // Reads and dispatches what arrived, waiting at most `timeoutMs` (-1: until something
    // comes or `wakeFd` is readable). False when the connection broke.
    bool dispatch(int timeout_ms, int wake_fd);
    // Writes out what was queued; false when the connection broke.
    bool flush();

    struct Output;

private:
    WaylandDisplay() = default;
    bool roundtrip_with_deadline(int rounds);

    static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                          const char* interface, std::uint32_t version);
    static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_screencopy_manager_v1* screencopy_ = nullptr;
    std::uint32_t screencopyVersion_ = 0;
    zxdg_output_manager_v1* xdgOutputManager_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<std::uint32_t> removed_;
};

}  // namespace zv::wlroots
