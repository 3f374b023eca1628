// A fresh simulated machine for each backend test, and the checks every test's events must
// pass: each one posted at the HID level with the helper's own marker, and none left
// unreleased.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/mac/mac_events.h"
#include "world.h"

namespace zv::test {

// Posted events, one description each.
using Events = std::vector<std::string>;

class BackendWorldTest : public ::testing::Test {
protected:
    void SetUp() override { cgworld::reset(); }
    void TearDown() override {
        for (const cgworld::EventRecord& e : cgworld::posted()) {
            EXPECT_EQ(e.user_data(), mac::OWN_EVENT_MARKER) << cgworld::describe(e);
            EXPECT_EQ(e.post_location, kCGHIDEventTap);
        }
        EXPECT_EQ(cgworld::live_events(), 0) << "an event was not released";
        cgworld::reset();
    }

    // What was posted since the last call.
    static Events take() {
        Events out = cgworld::describe(cgworld::posted());
        cgworld::clear_logs();
        return out;
    }
};

}  // namespace zv::test
