// The display id of a Wayland output, shared by the input helper and the capture library so the
// host can hand one's id to the other. It is derived from the output's name ("HEADLESS-1",
// "DP-2"), which the compositor keeps for as long as the output exists and gives again to the
// same connector: registry names change whenever an output is re-added, names do not.
// 32-bit FNV-1a of the name's bytes; 0 is never an id (1 instead).
#pragma once

#include <cstdint>
#include <string_view>

namespace zv {

constexpr std::uint32_t wayland_output_id(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

}  // namespace zv
