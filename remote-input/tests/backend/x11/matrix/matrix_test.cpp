// The whole table, opt-in (label `matrix`, and ZV_MATRIX=1): every application of the
// input-method table on us, ru, il, us intl, de neo and us,ru with Russian active, each with a
// text that fits the slots, one with 300+ distinct characters and a 5,000-character paste.
#include <cstdlib>

#include "input_method_table.h"

namespace zv::x11test {
namespace {

std::string paste(std::size_t characters) {
    // Lines of mixed text as a user pastes it: ASCII, accents, Cyrillic, CJK.
    const std::string line = "naïve café, Привет мир! 世界 résumé " + cjk(0x4E00, 8) + "\n";
    std::string out;
    std::size_t count = 0;
    while (count < characters) {
        for (std::size_t i = 0; i < line.size() && count < characters;) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            out += line.substr(i, length);
            i += length;
            ++count;
        }
    }
    return out;
}

TEST(InputMethodMatrix, EveryApplicationInputMethodLayoutAndText) {
    if (std::getenv("ZV_MATRIX") == nullptr) GTEST_SKIP() << "opt-in: set ZV_MATRIX=1";
    const struct {
        const char* layouts;
        const char* variant;
        int group;
        std::string own;
    } layouts[] = {
        {"us", "", 0, "Hello, World! ~`|\\ !@#$%^&*"},
        {"ru", "", 0, "Привет мир! Съешь же ещё этих м"},
        {"il", "", 0, "שלום עולם !@#$%^&*"},
        {"us", "intl", 0, "Hello !@#$%^&* é ü"},
        {"de", "neo", 0, "Hello, World! Grüße"},
        {"us,ru", "", 1, "Привет мир! Съешь же ещё этих м"},
    };
    std::vector<LayoutCase> cases;
    for (const auto& layout : layouts) {
        cases.push_back(
            {layout.layouts, layout.variant, layout.group, layout.own + " " + cjk(0x4E00, 30)});
        cases.push_back(
            {layout.layouts, layout.variant, layout.group, layout.own + " " + cjk(0x4F00, 320)});
        cases.push_back({layout.layouts, layout.variant, layout.group, paste(5000)});
    }
    type_through_input_methods(cases);
}

}  // namespace
}  // namespace zv::x11test
