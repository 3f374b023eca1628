#include <gtest/gtest.h>

#include <vector>

#include "window_blackout.h"

namespace zv::wlroots {
namespace {

using Rects = std::vector<PixelRect>;

TEST(WindowBlackout, TheProcesssVisibleWindowsAndTitlesOnThisOutput) {
    SwayWindow tiled{1, 42, "a", {0, 0, 640, 720}, {0, 0, 640, 20}, "HEADLESS-1", true};
    SwayWindow hidden{2, 42, "a", {0, 0, 640, 720}, {}, "HEADLESS-1", false};
    SwayWindow other{3, 7, "b", {640, 0, 640, 720}, {}, "HEADLESS-1", true};
    // Held by the second output's tree, reaching into the first.
    SwayWindow floating{4, 42, "a", {1200, 100, 200, 100}, {}, "HEADLESS-2", true};
    const OutputPlacement scaled{{0, 0, 640, 360}, 1280, 720};  // scale 2
    EXPECT_EQ(excluded_parts({tiled, hidden, other, floating}, 42, {{0, 0, 1280, 720}, 1280, 720}),
              (Rects{{0, 0, 640, 720}, {0, 0, 640, 20}, {1200, 100, 80, 100}}));
    EXPECT_EQ(excluded_parts({tiled}, 42, scaled), (Rects{{0, 0, 1280, 720}, {0, 0, 1280, 40}}));
    EXPECT_EQ(excluded_parts({other}, 42, scaled), Rects{});
}

// Looks in a row: what each saw (nullopt: nothing could be seen), what is painted, and whether
// the next copy must be whole.
TEST(WindowBlackout, AMovedWindowIsPaintedAtBothPlacesAndAWholeCopyFollows) {
    const PixelRect a{0, 0, 10, 10};
    const PixelRect b{20, 0, 10, 10};
    const PixelRect c{40, 0, 10, 10};
    struct Look {
        std::optional<Rects> fresh;
        Rects painted;
        bool whole;
    };
    const Look looks[] = {
        {Rects{a}, {a}, false},       {Rects{a}, {a}, false},
        {Rects{b}, {b, a}, true},      // moved: the old place too
        {std::nullopt, {b}, false},    // no look: the last places
        {Rects{b, c}, {b, c}, false},  // a second window
        {Rects{}, {b, c}, true},       // gone: painted once more
        {Rects{}, {}, false},
    };
    BlackoutPlan plan;
    int i = 0;
    for (const Look& look : looks) {
        EXPECT_EQ(plan.next(look.fresh), look.painted) << "look " << i;
        EXPECT_EQ(plan.wants_whole_copy(), look.whole) << "look " << i;
        ++i;
    }
}

}  // namespace
}  // namespace zv::wlroots
