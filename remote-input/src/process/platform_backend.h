// Which backend this process drives: the one place a platform is chosen.
#pragma once

#include <memory>

#include "service/backend.h"

namespace zv {

// A new backend for the platform the helper runs on. Called once in server mode and once by
// each diagnostic mode.
std::unique_ptr<InputBackend> make_platform_backend();

}  // namespace zv
