#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/display_fingerprint.h"

namespace zv {
namespace {

DisplayInfo display(std::uint64_t id, Rect bounds, double scale) {
    return {id, bounds, scale};
}

TEST(Fingerprint, DebugPrintOfTheList) {
    EXPECT_EQ(fingerprint({}), "[]");
    EXPECT_EQ(fingerprint({display(5, {0, 0, 800, 600}, 2)}),
              "[DisplayInfo { id: 5, bounds: Rect { left: 0.0, top: 0.0, width: 800.0, height: "
              "600.0 }, scale: 2.0 }]");
    EXPECT_EQ(fingerprint({display(1, {0, 0, 1440, 900}, 2),
                           display(4294967295, {-1920.5, 0.25, 1920, 1080}, 1.5)}),
              "[DisplayInfo { id: 1, bounds: Rect { left: 0.0, top: 0.0, width: 1440.0, height: "
              "900.0 }, scale: 2.0 }, DisplayInfo { id: 4294967295, bounds: Rect { left: -1920.5, "
              "top: 0.25, width: 1920.0, height: 1080.0 }, scale: 1.5 }]");
}

TEST(Fingerprint, NumbersAreShortestRoundTripWithAFraction) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-0.0, "-0.0"},
        {1e16, "10000000000000000.0"},
        {1.25e-5, "0.0000125"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const Case& c : cases) {
        const std::string want =
            "[DisplayInfo { id: 0, bounds: Rect { left: 0.0, top: 0.0, "
            "width: 0.0, height: 0.0 }, scale: " +
            std::string(c.text) + " }]";
        EXPECT_EQ(fingerprint({display(0, {}, c.value)}), want) << c.text;
    }
    // Neighbouring doubles never share a text.
    const double a = 1.5;
    const double b = std::nextafter(a, 2.0);
    EXPECT_NE(fingerprint({display(0, {}, a)}), fingerprint({display(0, {}, b)}));
}

TEST(Fingerprint, EveryLayoutChangeChangesIt) {
    const DisplayInfo main = display(1, {0, 0, 1440, 900}, 2);
    const DisplayInfo side = display(2, {1440, 0, 1920, 1080}, 1);
    const std::string base = fingerprint({main, side});
    EXPECT_EQ(fingerprint({main, side}), base);
    EXPECT_NE(fingerprint({side, main}), base);  // reordering
    EXPECT_NE(fingerprint({main}), base);
    EXPECT_NE(fingerprint({}), std::string());  // an empty list differs from "nothing stored"
    DisplayInfo rescaled = main;
    rescaled.scale = 1.0;  // scale alone, bounds unchanged
    EXPECT_NE(fingerprint({rescaled, side}), base);
    DisplayInfo moved = side;
    moved.bounds.top = -1.0;
    EXPECT_NE(fingerprint({main, moved}), base);
    DisplayInfo renumbered = side;
    renumbered.id = 3;
    EXPECT_NE(fingerprint({main, renumbered}), base);
}

}  // namespace
}  // namespace zv
