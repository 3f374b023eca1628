// The grapheme cluster rules against Unicode's own data, read from the installed data files
// (Debian's unicode-data): every line of GraphemeBreakTest.txt, every code point's properties,
// and what an application receives when a cluster straddles the 20-unit limit of one event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "backend/mac/mac_graphemes.h"
#include "world.h"

#ifndef ZV_UNICODE_DATA_DIR
#error "ZV_UNICODE_DATA_DIR names the Unicode data directory"
#endif

namespace zv {
namespace {

namespace w = cgworld;

const std::string DATA = ZV_UNICODE_DATA_DIR;

std::vector<UniChar> utf16_of(const std::vector<char32_t>& cps) {
    std::vector<UniChar> out;
    for (char32_t c : cps) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<UniChar>(0xD800 + (c >> 10)));
            out.push_back(static_cast<UniChar>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<UniChar>(c));
        }
    }
    return out;
}

std::size_t units_of(char32_t c) {
    return c >= 0x10000 ? 2 : 1;
}

// The data lines of a UCD file, comments cut off.
std::vector<std::string> data_lines(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// "0600..0605 ; Prepend" as its range and value.
struct Entry {
    char32_t first;
    char32_t last;
    std::string value;
};
Entry parse_entry(const std::string& line) {
    const std::size_t semi = line.find(';');
    const std::string cps = line.substr(0, semi);
    std::string value = line.substr(semi + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    const std::size_t dots = cps.find("..");
    const auto first = static_cast<char32_t>(std::stoul(cps, nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(std::stoul(cps.substr(dots + 2), nullptr, 16));
    return {first, last, value};
}

TEST(GraphemeData, IsUnicode15PlusGb9c) {
    EXPECT_STREQ(mac::GRAPHEME_DATA_VERSION, "15.0 data plus GB9c");
    std::ifstream in(DATA + "/auxiliary/GraphemeBreakTest.txt");
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("15.0.0"), std::string::npos) << first;
}

TEST(GraphemeData, EveryLineOfGraphemeBreakTest) {
    std::ifstream in(DATA + "/auxiliary/GraphemeBreakTest.txt");
    ASSERT_TRUE(in.good());
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        if (line.find("\xC3\xB7") == std::string::npos) continue;  // no ÷: no case
        // "÷ 0020 × 0308 ÷": code points, and at each mark a break or none.
        std::istringstream words(line);
        std::vector<char32_t> cps;
        std::vector<std::size_t> want;
        std::size_t run = 0;
        for (std::string word; words >> word;) {
            if (word == "\xC3\xB7") {  // ÷
                if (run > 0) want.push_back(run);
                run = 0;
            } else if (word != "\xC3\x97") {  // not ×: a code point
                cps.push_back(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
                run += units_of(cps.back());
            }
        }
        EXPECT_EQ(mac::cluster_lengths(utf16_of(cps)), want) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 602u);
}

TEST(GraphemeData, EveryCodePointHasItsPropertiesFromTheDataFiles) {
    constexpr char32_t LAST = 0x10FFFF;
    const char* const names[] = {
        "Other",   "CR",          "LF", "Control", "Extend", "ZWJ", "Regional_Indicator",
        "Prepend", "SpacingMark", "L",  "V",       "T",      "LV",  "LVT"};
    std::vector<mac::GraphemeBreak> gcb(LAST + 1, mac::GraphemeBreak::Other);
    for (const std::string& line : data_lines(DATA + "/auxiliary/GraphemeBreakProperty.txt")) {
        const Entry e = parse_entry(line);
        const auto name = std::find(std::begin(names), std::end(names), e.value);
        ASSERT_NE(name, std::end(names)) << line;
        for (char32_t c = e.first; c <= e.last; ++c) {
            gcb[c] = static_cast<mac::GraphemeBreak>(name - std::begin(names));
        }
    }
    std::vector<bool> pictographic(LAST + 1, false);
    for (const std::string& line : data_lines(DATA + "/emoji/emoji-data.txt")) {
        const Entry e = parse_entry(line);
        if (e.value != "Extended_Pictographic") continue;
        for (char32_t c = e.first; c <= e.last; ++c) pictographic[c] = true;
    }
    std::size_t wrong = 0;
    for (char32_t c = 0; c <= LAST; ++c) {
        const mac::GraphemeProperty p = mac::grapheme_property(c);
        if (p.gcb != gcb[c] || p.pictographic != pictographic[c]) {
            if (++wrong <= 10) {
                ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(c) << ": "
                              << static_cast<int>(p.gcb) << " " << p.pictographic << ", want "
                              << static_cast<int>(gcb[c]) << " " << pictographic[c];
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Indic_Conjunct_Break as Unicode 15.1 derives it, from the 15.0 files: Linker and Consonant
// are the Virama and Consonant of Indic_Syllabic_Category in the six conjunct scripts; Extend is
// every other Extend with a non-zero combining class, and ZWJ.
TEST(GraphemeData, EveryCodePointHasTheIndicConjunctBreakOf151) {
    constexpr char32_t LAST = 0x10FFFF;
    const auto table = [&](const std::string& path) {
        std::vector<std::string> values(LAST + 1);
        for (const std::string& line : data_lines(path)) {
            const Entry e = parse_entry(line);
            for (char32_t c = e.first; c <= e.last; ++c) values[c] = e.value;
        }
        return values;
    };
    const std::vector<std::string> script = table(DATA + "/Scripts.txt");
    const std::vector<std::string> syllabic = table(DATA + "/IndicSyllabicCategory.txt");
    const std::vector<std::string> ccc = table(DATA + "/extracted/DerivedCombiningClass.txt");
    const std::vector<std::string> conjunct_scripts = {"Bengali",   "Devanagari", "Gujarati",
                                                       "Malayalam", "Oriya",      "Telugu"};
    std::size_t wrong = 0;
    std::size_t linkers = 0;
    for (char32_t c = 0; c <= LAST; ++c) {
        const mac::GraphemeProperty p = mac::grapheme_property(c);
        const bool in_script = std::find(conjunct_scripts.begin(), conjunct_scripts.end(),
                                         script[c]) != conjunct_scripts.end();
        mac::ConjunctBreak want = mac::ConjunctBreak::None;
        if (in_script && syllabic[c] == "Virama") {
            want = mac::ConjunctBreak::Linker;
        } else if (in_script && syllabic[c] == "Consonant") {
            want = mac::ConjunctBreak::Consonant;
        } else if ((p.gcb == mac::GraphemeBreak::Extend && !ccc[c].empty() && ccc[c] != "0") ||
                   p.gcb == mac::GraphemeBreak::ZWJ) {
            want = mac::ConjunctBreak::Extend;
        }
        linkers += want == mac::ConjunctBreak::Linker ? 1 : 0;
        if (p.conjunct != want && ++wrong <= 10) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(c) << ": "
                          << static_cast<int>(p.conjunct) << ", want " << static_cast<int>(want);
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(linkers, 6u);  // one virama per script
}

TEST(GraphemeData, IndicConjunctsStayWhole) {
    struct Case {
        const char* what;
        std::u16string text;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {"Devanagari KSSA", u"\u0915\u094D\u0937", {3}},
        {"Devanagari KA virama ZWJ TA", u"\u0915\u094D\u200D\u0924", {4}},
        {"Devanagari KA nukta virama TA", u"\u0915\u093C\u094D\u0924", {4}},
        {"Devanagari KA virama virama TA", u"\u0915\u094D\u094D\u0924", {4}},
        {"Devanagari three consonants", u"\u0915\u094D\u0924\u094D\u0930", {5}},
        {"Devanagari KA mark virama TA", u"\u0915\u0308\u094D\u0924", {4}},
        {"Devanagari KA TA: no linker", u"\u0915\u0924", {1, 1}},
        {"Devanagari virama at the end", u"\u0915\u094D", {2}},
        {"Devanagari virama then a letter", u"\u0915\u094Da", {2, 1}},
        {"no consonant before the virama", u"a\u094D\u0924", {2, 1}},
        {"a vowel sign ends the conjunct", u"\u0915\u093F\u094D\u0924", {3, 1}},
        {"Bengali KSSA", u"\u0995\u09CD\u09B7", {3}},
        {"Bengali KA virama TA", u"\u0995\u09CD\u09A4", {3}},
        {"Bengali virama between scripts", u"\u0915\u09CD\u0924", {3}},
        {"Tamil is not a conjunct script", u"\u0B95\u0BCD\u0BB7", {2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mac::cluster_lengths(std::vector<UniChar>(c.text.begin(), c.text.end())),
                  c.lengths)
            << c.what;
    }
}

class Straddle : public test::BackendWorldTest {
protected:
    MacBackend backend;
};

TEST_F(Straddle, AClusterAcrossTheTwentyUnitLimitArrivesWholeInTheNextEvent) {
    // Each cluster follows enough letters that a cut at 20 units would fall inside it.
    struct Case {
        const char* script;
        const char* cluster;  // UTF-8
        std::size_t units;
    };
    const Case cases[] = {
        {"Thai KO KAI + SARA AM", "\xE0\xB8\x81\xE0\xB8\xB3", 2},
        {"Khmer KA + AA", "\xE1\x9E\x80\xE1\x9E\xB6", 2},
        {"Sinhala KA + ANUSVARAYA", "\xE0\xB6\x9A\xE0\xB6\x82", 2},
        {"Sinhala KA + VISARGAYA", "\xE0\xB6\x9A\xE0\xB6\x83", 2},
        {"Tibetan KA + subjoined KA", "\xE0\xBD\x80\xE0\xBE\x90", 2},
        {"Javanese KA + TARUNG", "\xEA\xA6\x8F\xEA\xA6\xB4", 2},
        {"Mongolian A + FVS1", "\xE1\xA0\xA0\xE1\xA0\x8B", 2},
        {"Malayalam KA + virama + SSA", "\xE0\xB4\x95\xE0\xB5\x8D\xE0\xB4\xB7", 3},
        {"Devanagari KA + virama + SSA", "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7", 3},
    };
    for (const Case& c : cases) {
        w::clear_logs();
        const std::string letters(21 - c.units, 'a');
        ASSERT_EQ(backend.inject_text(letters + c.cluster + "b"), InjectStatus::Ok);
        // One insertion per event, as the application received them.
        EXPECT_EQ(w::app_pieces(),
                  (std::vector<std::string>{letters, c.cluster + std::string("b")}))
            << c.script;
    }
}

}  // namespace
}  // namespace zv
