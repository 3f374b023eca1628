#include "protocol.h"

namespace zv {

std::variant<Inbound, DecodeError> decode_inbound(std::string_view) {
    return DecodeError{"decoder not available yet"};
}

}  // namespace zv
