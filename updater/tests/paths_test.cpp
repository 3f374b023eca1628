#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>

#include <zv/utf8.h>

#include "io_error.h"
#include "paths.h"

namespace zv::updater {
namespace {

TEST(Paths, ExtensionIsTakenFromTheLastComponent) {
    struct Case {
        const char* path;
        std::optional<std::string> extension;
    };
    const Case cases[] = {
        {"/Applications/Zevora.app", "app"},
        {"Zevora.app/", "app"},
        {"Zevora.app/.", "app"},
        {"a.b/Zevora", std::nullopt},
        {".app", std::nullopt},
        {"dir/.app", std::nullopt},
        {"..app", "app"},
        {"Zevora.tar.app", "app"},
        {"Zevora.", ""},
        {"Zevora.app/..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extension(c.path), c.extension) << c.path;
}

TEST(Paths, BackupSitsBesideTheBundle) {
    struct Case {
        const char* app;
        const char* backup;
    };
    const Case cases[] = {
        {"/Applications/Zevora.app", "/Applications/Zevora.app.bak"},
        {"Zevora.app", "Zevora.app.bak"},
        {"rel/dir/My.app/", "rel/dir/My.app.bak"},
        {"/Zevora.app", "/Zevora.app.bak"},
        {"/", "Zevora.app.bak"},
        {"dir/Zev\xc3\xb6ra.app", "dir/Zev\xc3\xb6ra.app.bak"},
        // Bytes outside valid UTF-8, and the escape itself, are spelled out.
        {"dir/\xff\xfe.app", "dir/%FF%FE.app.bak"},
        {"dir/\xc0\xaf.app", "dir/%C0%AF.app.bak"},                // overlong
        {"dir/\xed\xa0\x80.app", "dir/%ED%A0%80.app.bak"},         // surrogate
        {"dir/A\xe2\x82.app", "dir/A%E2%82.app.bak"},              // cut short
        {"dir/\xf4\x90\x80\x80.app", "dir/%F4%90%80%80.app.bak"},  // beyond U+10FFFF
        {"dir/\xc3\xb6\xff.app", "dir/\xc3\xb6%FF.app.bak"},       // valid, then not
        {"dir/100%.app", "dir/100%25.app.bak"},
    };
    for (const Case& c : cases) EXPECT_EQ(backup_path_for(c.app), c.backup) << c.app;
}

// The inverse of leftover_stem, to show that no two bundle names share leftovers.
std::optional<std::string> unescape(const std::string& stem) {
    std::string out;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '%') {
            out += stem[i];
            continue;
        }
        if (i + 2 >= stem.size()) return std::nullopt;
        out += static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

TEST(Paths, LeftoverNamesAreReversibleSoNoTwoBundlesShareThem) {
    // A valid name spelling an escape never meets the name it spells.
    EXPECT_NE(leftover_stem("%FF.app"), leftover_stem("\xff.app"));
    EXPECT_NE(leftover_stem("\xff.app"), leftover_stem("\xfe.app"));
    EXPECT_NE(leftover_stem("%25.app"), leftover_stem("%.app"));
    std::mt19937 rng(7);
    const std::string alphabet = std::string("%AF5.a\xc3\xb6\xff\xe2\x82\xac\x80", 13);
    std::set<std::string> names, stems;
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        const int length = int(rng() % 6);
        for (int k = 0; k < length; ++k) name += alphabet[rng() % alphabet.size()];
        const std::string stem = leftover_stem(name);
        EXPECT_EQ(unescape(stem), name);
        EXPECT_TRUE(zv::utf8_valid(stem)) << stem;
        if (names.insert(name).second) {
            EXPECT_TRUE(stems.insert(stem).second) << stem;
        }
    }
}

TEST(IoErrorText, OsErrorsCarryTheSystemTextAndNumber) {
    EXPECT_EQ(IoError::from_os(ENOENT).text(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError::from_os(EXDEV).text(), "Invalid cross-device link (os error 18)");
    EXPECT_EQ(IoError::from_os(EXDEV).raw_os_error(), EXDEV);
    EXPECT_EQ(IoError::other("open exited with exit status: 1").text(),
              "open exited with exit status: 1");
    EXPECT_FALSE(IoError::other("x").raw_os_error().has_value());
}

}  // namespace
}  // namespace zv::updater
