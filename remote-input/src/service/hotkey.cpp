#include "service/hotkey.h"

namespace zv {

std::atomic<bool> HOTKEY_TRIGGERED{false};

}  // namespace zv
