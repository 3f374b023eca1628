#include <gtest/gtest.h>

#include "zv/wayland_output_id.h"

namespace {

// The helper and the capture library compute these independently: the values are fixed.
TEST(WaylandOutputId, FixedValuesPerName) {
    struct Case {
        const char* name;
        std::uint32_t id;
    };
    const Case cases[] = {
        {"HEADLESS-1", 2675618608u},
        {"HEADLESS-2", 2725951465u},
        {"", 2166136261u},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::wayland_output_id(c.name), c.id) << c.name;
}

}  // namespace
