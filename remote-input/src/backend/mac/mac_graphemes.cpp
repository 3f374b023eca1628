#include "backend/mac/mac_graphemes.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zv::mac {
namespace {

enum class Kind {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    L,
    V,
    T,
    LV,
    LVT
};

struct Range {
    char32_t first;
    char32_t last;
};

// Combining marks, spacing marks and the other code points that join the one before: the
// commonly used blocks of the Unicode data, not every mark of every script.
// clang-format off
constexpr Range EXTEND[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x082D}, {0x0859, 0x085B},
    {0x08D3, 0x08E1}, {0x08E3, 0x0903}, {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957},
    {0x0962, 0x0963}, {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09CD}, {0x09D7, 0x09D7},
    {0x09E2, 0x09E3}, {0x0A01, 0x0A03}, {0x0A3C, 0x0A51}, {0x0A70, 0x0A71}, {0x0A75, 0x0A75},
    {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0ACD}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C},
    {0x0B3E, 0x0B57}, {0x0B82, 0x0B82}, {0x0BBE, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04},
    {0x0C3E, 0x0C56}, {0x0C81, 0x0C83}, {0x0CBC, 0x0CBC}, {0x0CBE, 0x0CD6}, {0x0D00, 0x0D03},
    {0x0D3E, 0x0D4D}, {0x0D57, 0x0D57}, {0x0DCA, 0x0DDF}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19},
    {0x0F35, 0x0F39}, {0x0F71, 0x0F84}, {0x0F86, 0x0F87}, {0x102B, 0x103E}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200C, 0x200C}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFF9E, 0xFF9F}, {0x1D165, 0x1D169}, {0x1F3FB, 0x1F3FF},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Format and other invisible controls that stand alone.
constexpr Range CONTROL[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},
    {0x200B, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB},
};

constexpr Range PREPEND[] = {{0x0600, 0x0605}, {0x06DD, 0x06DD}, {0x070F, 0x070F}};

// Pictographs that ZWJ sequences join.
constexpr Range PICTOGRAPHIC[] = {
    {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139}, {0x2194, 0x2199}, {0x21A9, 0x21AA}, {0x231A, 0x231B}, {0x2328, 0x2328},
    {0x2388, 0x2388}, {0x23CF, 0x23CF}, {0x23E9, 0x23F3}, {0x23F8, 0x23FA}, {0x24C2, 0x24C2},
    {0x25AA, 0x25AB}, {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FE}, {0x2600, 0x27BF},
    {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x3030, 0x3030}, {0x303D, 0x303D}, {0x3297, 0x3297}, {0x3299, 0x3299}, {0x1F000, 0x1F0FF},
    {0x1F10D, 0x1F10F}, {0x1F12F, 0x1F12F}, {0x1F16C, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F18E, 0x1F1E5}, {0x1F201, 0x1F3FA}, {0x1F400, 0x1FFFD},
};
// clang-format on

// `ranges` sorted and disjoint.
template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
    const Range* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                       [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

Kind kind_of(char32_t c) {
    // Below the combining marks nothing joins: the common case, without a table search.
    if (c >= 0x20 && c < 0x300) {
        return (c >= 0x7F && c <= 0x9F) || c == 0xAD ? Kind::Control : Kind::Other;
    }
    if (c >= 0x3400 && c <= 0x9FFF) return Kind::Other;  // CJK ideographs
    if (c == '\r') return Kind::CR;
    if (c == '\n') return Kind::LF;
    if (c == 0x200D) return Kind::ZWJ;
    if (c >= 0x1F1E6 && c <= 0x1F1FF) return Kind::RegionalIndicator;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) return Kind::L;
    if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) return Kind::V;
    if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) return Kind::T;
    if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? Kind::LV : Kind::LVT;
    if (in(CONTROL, c) || (c >= 0xD800 && c <= 0xDFFF)) return Kind::Control;
    if (in(EXTEND, c)) return Kind::Extend;
    if (in(PREPEND, c)) return Kind::Prepend;
    return Kind::Other;
}

// Whether a cluster boundary lies between `before` and `after`. `pictograph_zwj`: the cluster
// so far ends in a pictograph, any extending marks and a ZWJ. `odd_indicators`: it ends in an
// odd number of regional indicators.
bool breaks(Kind before, Kind after, bool pictograph_zwj, bool pictographic_after,
            bool odd_indicators) {
    if (before == Kind::CR && after == Kind::LF) return false;
    if (before == Kind::CR || before == Kind::LF || before == Kind::Control) return true;
    if (after == Kind::CR || after == Kind::LF || after == Kind::Control) return true;
    if (before == Kind::L &&
        (after == Kind::L || after == Kind::V || after == Kind::LV || after == Kind::LVT)) {
        return false;
    }
    if ((before == Kind::LV || before == Kind::V) && (after == Kind::V || after == Kind::T)) {
        return false;
    }
    if ((before == Kind::LVT || before == Kind::T) && after == Kind::T) return false;
    if (after == Kind::Extend || after == Kind::ZWJ) return false;
    if (before == Kind::Prepend) return false;
    if (pictograph_zwj && pictographic_after) return false;
    if (before == Kind::RegionalIndicator && after == Kind::RegionalIndicator) {
        return !odd_indicators;
    }
    return true;
}

}  // namespace

std::vector<std::size_t> cluster_lengths(const std::vector<UniChar>& units) {
    std::vector<std::size_t> lengths;
    lengths.reserve(units.size());
    Kind previous = Kind::Control;
    bool after_pictograph = false;  // a pictograph, then only extending marks
    bool pictograph_zwj = false;
    std::size_t indicators = 0;  // trailing regional indicators of the cluster
    std::size_t i = 0;
    while (i < units.size()) {
        char32_t c = units[i];
        std::size_t width = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            width = 2;
        }
        const Kind kind = kind_of(c);
        const bool pictographic = c < 0x300                    ? c == 0xA9 || c == 0xAE
                                  : c >= 0x3400 && c <= 0x9FFF ? false
                                                               : in(PICTOGRAPHIC, c);
        if (lengths.empty() ||
            breaks(previous, kind, pictograph_zwj, pictographic, indicators % 2 == 1)) {
            lengths.push_back(width);
            indicators = 0;
        } else {
            lengths.back() += width;
        }
        pictograph_zwj = after_pictograph && kind == Kind::ZWJ;
        after_pictograph = pictographic || (after_pictograph && kind == Kind::Extend);
        indicators = kind == Kind::RegionalIndicator ? indicators + 1 : 0;
        previous = kind;
        i += width;
    }
    return lengths;
}

}  // namespace zv::mac
