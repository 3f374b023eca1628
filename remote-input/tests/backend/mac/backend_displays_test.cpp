// Display enumeration, the permission query and the pointer self-test.
#include <gtest/gtest.h>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "world.h"

namespace zv {
namespace {

namespace w = cgworld;

class Displays : public test::BackendWorldTest {
protected:
    MacBackend backend;
};

TEST_F(Displays, DefaultWorldIsOneRetinaDisplay) {
    EXPECT_EQ(backend.list_displays(), (std::vector<DisplayInfo>{{1, {0, 0, 1440, 900}, 2.0}}));
    EXPECT_EQ(w::live_display_modes(), 0);
}

TEST_F(Displays, WithoutTheModeTheScaleComesFromTheModeSizeInPoints) {
    // CGDisplayPixelsWide/High report points in a HiDPI mode, so the fallback finds 1.0.
    w::fail_display_mode(true);
    EXPECT_EQ(backend.list_displays(), (std::vector<DisplayInfo>{{1, {0, 0, 1440, 900}, 1.0}}));
}

TEST_F(Displays, ScaleIsTheSmallerRatioOrOne) {
    struct Case {
        CGSize points;
        std::size_t pw, ph;
        double want;
    };
    const Case cases[] = {
        {{1440, 900}, 2880, 1800, 2.0},  {{1440, 960}, 2880, 1800, 1.875},
        {{1920, 1080}, 1920, 1080, 1.0}, {{0, 900}, 2880, 1800, 1.0},
        {{1440, 0}, 2880, 1800, 1.0},    {{-1440, 900}, 2880, 1800, 1.0},
    };
    for (const Case& c : cases) {
        w::set_displays({{9, {{-10, 20}, c.points}, c.pw, c.ph}});
        const std::vector<DisplayInfo> got = backend.list_displays();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].scale, c.want) << c.points.width << "x" << c.points.height;
        EXPECT_EQ(got[0].bounds, (Rect{-10, 20, c.points.width, c.points.height}));
    }
}

TEST_F(Displays, AtMostSixteenInTheSystemsOrder) {
    std::vector<w::Display> many;
    for (CGDirectDisplayID id = 40; id > 20; --id) {
        many.push_back({id, {{double(id) * 100, 0}, {100, 50}}, 100, 50});
    }
    w::set_displays(many);
    const std::vector<DisplayInfo> got = backend.list_displays();
    ASSERT_EQ(got.size(), 16u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, 40 - i);
        EXPECT_EQ(got[i].bounds.left, double(40 - i) * 100);
    }
}

TEST_F(Displays, NoneOrAFailedQueryIsAnEmptyList) {
    w::set_displays({});
    EXPECT_TRUE(backend.list_displays().empty());
    w::reset();
    w::set_display_list_error(kCGErrorFailure);
    EXPECT_TRUE(backend.list_displays().empty());
}

TEST_F(Displays, PermissionIsThePostingGrantAskedEveryTime) {
    struct Case {
        int major, minor;
        bool trusted, post_access;
        bool permitted;
    };
    const Case cases[] = {
        // From 10.15 posting is its own grant, whatever accessibility trust says.
        {14, 5, true, true, true},
        {14, 5, true, false, false},
        {14, 5, false, true, true},
        {10, 15, true, false, false},
        // Before, trust is the grant (CGPreflightPostEventAccess does not exist there).
        {10, 14, true, false, true},
        {10, 12, false, true, false},
    };
    for (const Case& c : cases) {
        w::set_os_version(c.major, c.minor);
        w::set_trusted(c.trusted);
        w::set_post_event_access(c.post_access);
        EXPECT_EQ(backend.permission_ok(), c.permitted) << c.major << "." << c.minor;
    }
    w::set_os_version(14, 5);
    w::set_post_event_access(true);
    EXPECT_TRUE(backend.permission_ok());
}

TEST_F(Displays, SelftestNudgesThePointerAndPutsItBack) {
    w::set_pointer({100.5, 7});
    EXPECT_EQ(backend.selftest_mouse_move(), std::nullopt);
    const std::vector<w::Warp> warps = w::warps();
    ASSERT_EQ(warps.size(), 2u);
    EXPECT_EQ(warps[0].to.x, 101.5);
    EXPECT_EQ(warps[0].to.y, 7);
    EXPECT_EQ(warps[1].to.x, 100.5);
    EXPECT_EQ(w::pointer().x, 100.5);
    EXPECT_TRUE(w::posted().empty());  // warps post no events
}

TEST_F(Displays, SelftestErrors) {
    struct Case {
        std::vector<std::int32_t> results;
        const char* want;
    };
    const Case cases[] = {
        {{1001, 0}, "CGWarpMouseCursorPosition failed: 1001/0"},
        {{0, -3}, "CGWarpMouseCursorPosition failed: 0/-3"},
        {{1000, 1000}, "CGWarpMouseCursorPosition failed: 1000/1000"},
    };
    for (const Case& c : cases) {
        w::reset();
        w::set_warp_results(c.results);
        EXPECT_EQ(backend.selftest_mouse_move(), std::optional<std::string>(c.want));
        EXPECT_EQ(w::warps().size(), 2u);  // the second warp runs whatever the first did
    }
    w::reset();
    w::fail_event_creation(w::Creation::Empty, true);
    EXPECT_EQ(backend.selftest_mouse_move(), std::optional<std::string>("CGEventCreate failed"));
    EXPECT_TRUE(w::warps().empty());
}

}  // namespace
}  // namespace zv
