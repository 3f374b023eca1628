// Display modes: SCDisplay gives points; the mode gives pixels, and a copied mode is the
// caller's to release.
#include "stream_fixture.h"

namespace zv::sck {
namespace {

TEST(DisplayModes, DefaultWorldIsARetinaPanelContentsListedInPoints) {
    sck_world::reset();
    auto content = std::make_shared<std::promise<std::shared_ptr<SCShareableContent>>>();
    SCShareableContent::getShareableContentExcludingDesktopWindows(
        NO, YES, [content](std::shared_ptr<SCShareableContent> c, NSErrorRef) {
            content->set_value(std::move(c));
        });
    auto listed = content->get_future().get();
    ASSERT_EQ(listed->displays().size(), 1u);
    EXPECT_EQ(listed->displays()[0]->width(), 1440);
    EXPECT_EQ(listed->displays()[0]->height(), 900);

    const std::size_t outstanding = sck_world::display_modes_outstanding();
    CGDisplayModeRef mode = CGDisplayCopyDisplayMode(1);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(CGDisplayModeGetWidth(mode), 1440u);
    EXPECT_EQ(CGDisplayModeGetHeight(mode), 900u);
    EXPECT_EQ(CGDisplayModeGetPixelWidth(mode), 2880u);
    EXPECT_EQ(CGDisplayModeGetPixelHeight(mode), 1800u);
    EXPECT_EQ(CGDisplayModeGetRefreshRate(mode), 60.0);
    EXPECT_EQ(sck_world::display_modes_outstanding(), outstanding + 1);
    CGDisplayModeRelease(mode);
    EXPECT_EQ(sck_world::display_modes_outstanding(), outstanding);
}

TEST(DisplayModes, ContentSetByTestsIsAtScaleOneUntilToldOtherwise) {
    sck_world::reset();
    sck_world::set_content({std::make_shared<SCDisplay>(5, 1512, 982)}, {}, {});
    struct ModeCase {
        CGDirectDisplayID display;
        std::optional<std::pair<std::size_t, std::size_t>> pixels;
    };
    auto check = [](const ModeCase& c) {
        CGDisplayModeRef mode = CGDisplayCopyDisplayMode(c.display);
        ASSERT_EQ(mode != nullptr, c.pixels.has_value()) << c.display;
        if (mode == nullptr) return;
        EXPECT_EQ(CGDisplayModeGetPixelWidth(mode), c.pixels->first);
        EXPECT_EQ(CGDisplayModeGetPixelHeight(mode), c.pixels->second);
        CGDisplayModeRelease(mode);
    };
    check({5, std::make_pair(1512u, 982u)});
    check({1, std::nullopt});  // the default display is not in this world
    sck_world::set_display_mode(5, sck_world::DisplayModeSize{1512, 982, 3024, 1964, 120.0});
    check({5, std::make_pair(3024u, 1964u)});
    sck_world::set_display_mode(5, std::nullopt);  // went offline
    check({5, std::nullopt});
    CGDisplayModeRelease(nullptr);
    sck_world::restore_default_content();
    check({1, std::make_pair(2880u, 1800u)});
    sck_world::reset();
}

}  // namespace
}  // namespace zv::sck
