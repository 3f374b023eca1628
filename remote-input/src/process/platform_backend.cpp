#include "process/platform_backend.h"

#include "service/backends.h"

namespace zv {

std::unique_ptr<InputBackend> make_platform_backend() {
    return make_mac_backend();
}

}  // namespace zv
