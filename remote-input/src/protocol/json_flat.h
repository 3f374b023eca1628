// The shortcut for the requests the host sends most: one flat object in compact form. Internal
// to the decoder.
#pragma once

#include <string_view>

#include "protocol/messages.h"

namespace zv::json_flat {

// Decodes `body` into `out` when it is a flat object without whitespace whose keys and string
// values are printable ASCII without escapes, whose numbers have no exponent and at most 15
// digits in a fraction or 18 in an integer, that names a request type, takes each of that
// type's members at most once and no other member, has every required one, and has a valid
// value for each. The general parser decodes such a body to the same message. False, with
// `out` unspecified, for every other body: the general parser then decides, faults included.
bool decode(std::string_view body, Inbound& out);

}  // namespace zv::json_flat
