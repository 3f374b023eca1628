// sway's IPC window tree, as the wlroots capture source reads it: any bytes give a list or
// nothing, never a crash, and every view found has the fields read from a node.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sway_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto windows =
        zv::wlroots::parse_sway_tree({reinterpret_cast<const char*>(data), size});
    if (windows) {
        for (const auto& window : *windows) {
            if (window.pid < 0) __builtin_trap();  // only non-negative pids are taken
        }
    }
    return 0;
}
