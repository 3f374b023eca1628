#include "backend/mac/mac_graphemes.h"

#include <algorithm>

#include "backend/mac/mac_grapheme_tables.h"

namespace zv::mac {

const char* const GRAPHEME_DATA_VERSION = grapheme_data::VERSION;

namespace {

using G = GraphemeBreak;

bool is_break_control(G g) {
    return g == G::CR || g == G::LF || g == G::Control;
}

// Rules GB3 to GB13 between two code points. `conjunct_linked`: the text so far ends in an
// Indic consonant, then extending marks and linkers with at least one linker (GB9c).
// `pictograph_zwj`: it ends in a pictograph, extending marks and a ZWJ (GB11). `odd_indicators`:
// it ends in an odd number of regional indicators (GB12, GB13).
bool breaks(const GraphemeProperty& before, const GraphemeProperty& after, bool conjunct_linked,
            bool pictograph_zwj, bool odd_indicators) {
    const G b = before.gcb;
    const G a = after.gcb;
    if (b == G::CR && a == G::LF) return false;                   // GB3
    if (is_break_control(b) || is_break_control(a)) return true;  // GB4, GB5
    if (b == G::L && (a == G::L || a == G::V || a == G::LV || a == G::LVT)) return false;  // GB6
    if ((b == G::LV || b == G::V) && (a == G::V || a == G::T)) return false;               // GB7
    if ((b == G::LVT || b == G::T) && a == G::T) return false;                             // GB8
    if (a == G::Extend || a == G::ZWJ) return false;                                       // GB9
    if (a == G::SpacingMark) return false;                                                 // GB9a
    if (b == G::Prepend) return false;                                                     // GB9b
    if (conjunct_linked && after.conjunct == ConjunctBreak::Consonant) return false;       // GB9c
    if (pictograph_zwj && after.pictographic) return false;                                // GB11
    if (b == G::RegionalIndicator && a == G::RegionalIndicator) return !odd_indicators;  // GB12, 13
    return true;                                                                         // GB999
}

// The property of `c`, looked up in the entry `hint` names first: text keeps to a few ranges
// (a script, the ideographs), so most look-ups need no search. Updates `hint`.
GraphemeProperty property_near(char32_t c, std::size_t& hint) {
    // ASCII without a table: controls, CR, LF and Other only.
    if (c < 0x80) {
        if (c == '\r') return {G::CR};
        if (c == '\n') return {G::LF};
        return {c < 0x20 || c == 0x7F ? G::Control : G::Other};
    }
    if (c > 0x10FFFF) return {};
    const auto& starts = grapheme_data::STARTS;
    const bool inside = hint < starts.size() && starts[hint] <= c &&
                        (hint + 1 == starts.size() || c < starts[hint + 1]);
    if (!inside) {
        hint = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), c) -
                                        starts.begin() - 1);
    }
    const std::uint8_t v = grapheme_data::VALUES[hint];
    return {static_cast<G>(v & 0x0F), (v & 0x10) != 0, static_cast<ConjunctBreak>((v >> 5) & 3)};
}

}  // namespace

GraphemeProperty grapheme_property(char32_t c) {
    std::size_t hint = grapheme_data::STARTS.size();
    return property_near(c, hint);
}

std::vector<std::size_t> cluster_lengths(const std::vector<UniChar>& units) {
    std::vector<std::size_t> lengths;
    lengths.reserve(units.size());
    GraphemeProperty previous;
    bool after_pictograph = false;  // a pictograph, then only extending marks
    bool pictograph_zwj = false;
    bool in_conjunct = false;    // a consonant, then only extending marks and linkers
    bool linked = false;         // ... among them a linker
    std::size_t indicators = 0;  // trailing regional indicators
    std::size_t hint = grapheme_data::STARTS.size();  // the table entry last used
    std::size_t i = 0;
    while (i < units.size()) {
        char32_t c = units[i];
        std::size_t width = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            width = 2;
        }
        // An unpaired surrogate is no character at all: it stands alone, as a control does.
        const bool lone_surrogate = c >= 0xD800 && c <= 0xDFFF;
        const GraphemeProperty p =
            lone_surrogate ? GraphemeProperty{G::Control} : property_near(c, hint);
        if (lengths.empty() ||
            breaks(previous, p, in_conjunct && linked, pictograph_zwj, indicators % 2 == 1)) {
            lengths.push_back(width);
        } else {
            lengths.back() += width;
        }
        pictograph_zwj = after_pictograph && p.gcb == G::ZWJ;
        after_pictograph = p.pictographic || (after_pictograph && p.gcb == G::Extend);
        if (p.conjunct == ConjunctBreak::Consonant) {
            in_conjunct = true;
            linked = false;
        } else if (in_conjunct && p.conjunct == ConjunctBreak::Linker) {
            linked = true;
        } else if (p.conjunct != ConjunctBreak::Extend) {
            in_conjunct = false;
        }
        indicators = p.gcb == G::RegionalIndicator ? indicators + 1 : 0;
        previous = p;
        i += width;
    }
    return lengths;
}

}  // namespace zv::mac
