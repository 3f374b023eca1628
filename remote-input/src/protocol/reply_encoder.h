// Compact JSON of the replies and notices, and the JSON pieces other writers share.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "protocol/messages.h"

namespace zv {

// Appends the compact JSON of `message` to `out`. Cannot fail.
void encode_outbound(const Outbound& message, std::string& out);

// Appends `text` as a quoted JSON string: \" \\ \b \t \n \f \r, other control characters as
// \u00xx (lowercase hex), everything else verbatim.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest text that reads back to `value`; a result without '.', 'e' or 'n' gets
// ".0" (1440 -> 1440.0); NaN and the infinities become null.
void append_json_double(std::string& out, double value);

}  // namespace zv
