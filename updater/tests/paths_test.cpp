#include <gtest/gtest.h>

#include <cerrno>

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
        {"dir/\xff\xfe.app", "dir/Zevora.app.bak"},
        {"dir/\xc0\xaf.app", "dir/Zevora.app.bak"},          // overlong
        {"dir/\xed\xa0\x80.app", "dir/Zevora.app.bak"},      // surrogate
        {"dir/A\xe2\x82.app", "dir/Zevora.app.bak"},         // cut short
        {"dir/\xf4\x90\x80\x80.app", "dir/Zevora.app.bak"},  // beyond U+10FFFF
        {"dir/Zev\xc3\xb6ra.app", "dir/Zev\xc3\xb6ra.app.bak"},
    };
    for (const Case& c : cases) EXPECT_EQ(backup_path_for(c.app), c.backup) << c.app;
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
