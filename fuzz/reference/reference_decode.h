// The earlier decoder, the oracle of fuzz_decode_same. Same contract as zv::decode_inbound.
#pragma once

#include <string_view>
#include <variant>

#include "protocol/request_decoder.h"

namespace zv::reference {

std::variant<Inbound, DecodeError> decode_inbound(std::string_view body);

}  // namespace zv::reference
