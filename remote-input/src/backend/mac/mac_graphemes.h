// Where a text may be cut: between extended grapheme clusters, the units a reader sees as one
// character (a letter with its marks, an Indic conjunct, a flag, a family emoji, a Hangul
// syllable). An application that gets half a cluster in one keyboard event shows it broken.
// The rules are UAX #29's; the data is Unicode "15.0 data plus GB9c" (mac_grapheme_tables.h,
// generated from the Unicode data files by remote-input/tools/grapheme_tables.py).
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::mac {

// The version of the data the cluster rules use.
extern const char* const GRAPHEME_DATA_VERSION;

enum class GraphemeBreak : std::uint8_t {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT
};

enum class ConjunctBreak : std::uint8_t { None, Linker, Consonant, Extend };

// What the cluster rules read of one code point: Grapheme_Cluster_Break, Extended_Pictographic
// and Indic_Conjunct_Break. Code points past U+10FFFF read as Other.
struct GraphemeProperty {
    GraphemeBreak gcb = GraphemeBreak::Other;
    bool pictographic = false;
    ConjunctBreak conjunct = ConjunctBreak::None;
};
GraphemeProperty grapheme_property(char32_t c);

// The lengths, in UTF-16 code units, of the consecutive extended grapheme clusters of `units`.
// An unpaired surrogate is a cluster of its own. Empty for an empty text.
std::vector<std::size_t> cluster_lengths(const std::vector<UniChar>& units);

}  // namespace zv::mac
