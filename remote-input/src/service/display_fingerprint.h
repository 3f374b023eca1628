// Display layout fingerprint: a text that changes whenever the list of displays changes in
// length, order, id, bounds or scale. Only ever compared byte for byte; never sent or logged.
#pragma once

#include <string>
#include <vector>

#include "protocol/messages.h"

namespace zv {

// Renders the list in debug-print style, e.g.
// [DisplayInfo { id: 5, bounds: Rect { left: 0.0, top: 0.0, width: 800.0, height: 600.0 },
// scale: 2.0 }]; numbers are the shortest text that reads back as the same double, always
// with a fractional part. Pure; any thread.
std::string fingerprint(const std::vector<DisplayInfo>& displays);

}  // namespace zv
