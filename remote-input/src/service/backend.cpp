#include "service/backend.h"

namespace zv {

InjectStatus run_to_end(Injection& injection) {
    while (injection.post_slice()) {
    }
    return injection.status();
}

}  // namespace zv
