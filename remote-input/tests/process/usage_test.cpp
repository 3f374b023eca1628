#include <gtest/gtest.h>

#include <string>

#include "process/usage.h"
#include "protocol/messages.h"

namespace zv {
namespace {

TEST(Usage, IsTheExactTextWithItsColumnsAndTrailingEmptyLine) {
    const std::string text(usage_text());
    EXPECT_EQ(text.size(), 349u);
    EXPECT_EQ(text.rfind("zv-remote-input " + std::string(HELPER_VERSION) + "\n\nUSAGE:\n", 0), 0u);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    // The descriptions line up after a 33-byte option column; the longest option pushes its own
    // one byte further.
    const std::pair<std::string, std::size_t> lines[] = {
        {"  zv-remote-input ", 33},
        {"  zv-remote-input --info ", 33},
        {"  zv-remote-input --selftest ", 33},
        {"  zv-remote-input --selftest-lock ", 34},
    };
    std::size_t at = text.find("USAGE:\n") + 7;
    for (const auto& [prefix, column] : lines) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_NE(line[column], ' ') << line;
        EXPECT_EQ(line[column - 1], ' ') << line;
        at = end + 1;
    }
    EXPECT_NE(text.find("锁定输入并等待 Ctrl+Shift+Q 解锁（15s）\n"), std::string::npos);
}

}  // namespace
}  // namespace zv
