// Displays: the server's RandR monitors in its order (none: the whole screen), in points of
// Xft.dpi / 96.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "x11_backend.h"

namespace zv::x11 {
namespace {

constexpr int MAX_LISTED_DISPLAYS = 16;
constexpr double BASE_DPI = 96.0;

std::string root_resources(Display* display, Window root) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The property as it is now, not Xlib's copy from when the connection opened.
    if (XGetWindowProperty(display, root, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8) {
        text.assign(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return text;
}

}  // namespace

double scale_from_resources(std::string_view resources) {
    constexpr std::string_view NAME = "Xft.dpi";
    double dpi = 0.0;
    std::size_t start = 0;
    while (start < resources.size()) {
        std::size_t end = resources.find('\n', start);
        if (end == std::string_view::npos) end = resources.size();
        std::string_view line = resources.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.substr(0, NAME.size()) != NAME) continue;
        line.remove_prefix(NAME.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() != ':') continue;
        line.remove_prefix(1);
        const std::string value(line);
        char* parsed_end = nullptr;
        const double v = std::strtod(value.c_str(), &parsed_end);
        if (parsed_end != value.c_str()) dpi = v;  // the last entry wins, as in a resource file
    }
    if (!std::isfinite(dpi) || dpi <= 0.0) return 1.0;
    return dpi / BASE_DPI;
}

std::vector<DisplayInfo> X11Backend::read_displays(Display* display) {
    const Window root = connection_->root();
    const double scale = scale_from_resources(root_resources(display, root));
    std::vector<DisplayInfo> displays;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (monitors != nullptr) {
        for (int i = 0; i < std::min(count, MAX_LISTED_DISPLAYS); ++i) {
            const XRRMonitorInfo& m = monitors[i];
            DisplayInfo info;
            // The name atom: stable for as long as the monitor exists, and unique among them.
            info.id = m.name;
            info.bounds = {m.x / scale, m.y / scale, m.width / scale, m.height / scale};
            info.scale = scale;
            displays.push_back(info);
        }
        XRRFreeMonitors(monitors);
    }
    if (displays.empty()) {
        // No monitor active (or no RandR 1.5): the whole screen is one display, id 0, as the
        // capture library lists it.
        Window unused_root = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        if (XGetGeometry(display, root, &unused_root, &x, &y, &width, &height, &border, &depth)) {
            DisplayInfo info;
            info.id = 0;
            info.bounds = {0.0, 0.0, width / scale, height / scale};
            info.scale = scale;
            displays.push_back(info);
        }
    }
    return displays;
}

std::vector<DisplayInfo> X11Backend::list_displays() {
    const Call call(*this);
    Display* display = ready();
    if (display == nullptr) return {};
    std::vector<DisplayInfo> displays = read_displays(display);
    if (connection_->broken()) {
        drop_connection();
        return {};
    }
    // The caller has the server's list now.
    displays_ = displays;
    reconnected_ = false;
    return displays;
}

}  // namespace zv::x11
