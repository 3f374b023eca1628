#include "service/hotkey.h"

namespace zv {

std::atomic<bool> HOTKEY_TRIGGERED{false};
std::atomic<std::uint64_t> TAP_REENABLED{0};

}  // namespace zv
