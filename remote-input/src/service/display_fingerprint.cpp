#include "service/display_fingerprint.h"

#include <cmath>

#include "protocol/number_text.h"

namespace zv {
namespace {

// Shortest round-trip text in plain positional notation, with ".0" added to whole numbers
// (800.0, -0.0). Positional notation keeps every value's text unique without an exponent form.
void append_number(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    const std::size_t start = out.size();
    append_positional(out, value);
    if (out.find_first_of(".i", start) == std::string::npos) out += ".0";
}

}  // namespace

std::string fingerprint(const std::vector<DisplayInfo>& displays) {
    std::string out = "[";
    bool first = true;
    for (const DisplayInfo& d : displays) {
        if (!first) out += ", ";
        first = false;
        out += "DisplayInfo { id: ";
        out += std::to_string(d.id);
        out += ", bounds: Rect { left: ";
        append_number(out, d.bounds.left);
        out += ", top: ";
        append_number(out, d.bounds.top);
        out += ", width: ";
        append_number(out, d.bounds.width);
        out += ", height: ";
        append_number(out, d.bounds.height);
        out += " }, scale: ";
        append_number(out, d.scale);
        out += " }";
    }
    out += ']';
    return out;
}

}  // namespace zv
