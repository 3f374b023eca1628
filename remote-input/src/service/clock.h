// The clocks of the service: every age, limit and deadline is measured on the monotonic clock.
#pragma once

#include <chrono>

namespace zv {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;
using Duration = std::chrono::nanoseconds;

}  // namespace zv
