#include "zv/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zv {
namespace {

TEST(Platform, OnlyFourNamesAndUnsetArePlatforms) {
    const struct {
        const char* value;
        std::optional<Platform> platform;
    } cases[] = {{nullptr, Platform::Simulated}, {"simulated", Platform::Simulated},
                 {"x11", Platform::X11},         {"wlroots", Platform::Wlroots},
                 {"gnome", Platform::Gnome},         {"GNOME", std::nullopt},
                 {"", std::nullopt},             {"X11", std::nullopt},
                 {"x11 ", std::nullopt},         {"wayland", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform_from(c.value), c.platform) << (c.value ? c.value : "(unset)");
    }
}

TEST(Platform, AnUnknownValueIsNamedOnOneLine) {
    ASSERT_EQ(::setenv("ZV_PLATFORM", "x\n1", 1), 0);
    std::string error;
    EXPECT_EQ(platform_from_env(error), std::nullopt);
    EXPECT_EQ(error, "unknown platform: x\\n1 (expected simulated, x11, wlroots or gnome)");
    ASSERT_EQ(::setenv("ZV_PLATFORM", "x11", 1), 0);
    error.clear();
    EXPECT_EQ(platform_from_env(error), Platform::X11);
    EXPECT_EQ(error, "");
    ::unsetenv("ZV_PLATFORM");
}

}  // namespace
}  // namespace zv
