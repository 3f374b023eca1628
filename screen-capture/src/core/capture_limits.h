// Time limits of the blocking start and stop; the exported functions use the fixed ones, tests
// pass shorter ones.
#pragma once

#include <chrono>

namespace zv {

struct CaptureLimits {
    std::chrono::steady_clock::duration start = std::chrono::seconds(5);
    std::chrono::steady_clock::duration stop = std::chrono::seconds(3);
};

}  // namespace zv
