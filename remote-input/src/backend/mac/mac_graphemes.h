// Where a text may be cut: between extended grapheme clusters, the units a reader sees as one
// character (a letter with its combining marks, a flag, a family emoji, a Hangul syllable). An
// application that gets half a cluster in one keyboard event shows it broken.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <cstddef>
#include <vector>

namespace zv::mac {

// The lengths, in UTF-16 code units, of the consecutive extended grapheme clusters of `units`:
// the rules for line ends, Hangul syllables, combining marks and joiners, emoji modifiers and
// ZWJ sequences, and pairs of regional indicators. An unpaired surrogate is a cluster of its
// own. Empty for an empty text.
std::vector<std::size_t> cluster_lengths(const std::vector<UniChar>& units);

}  // namespace zv::mac
