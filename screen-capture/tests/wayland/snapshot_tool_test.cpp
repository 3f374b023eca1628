// zv-capture-snapshot as a person runs it, on a private headless sway: a capture that the
// compositor ends is a failure with the library's reason, not a still screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "child_process.h"
#include "recorder.h"
#include "sway.h"

namespace zv {
namespace {

using e2e::Millis;

TEST(SnapshotTool, AStopOfTheStreamExitsOneWithTheLibrarysMessage) {
    std::string error;
    auto sway = wltest::Sway::start({}, &error);
    ASSERT_TRUE(sway) << error;
    auto recorder = wltest::Recorder::start(sway->display(), &error);
    ASSERT_TRUE(recorder) << error;
    const std::string out = sway->runtime_dir() + "/frames.y4m";
    e2e::SpawnOptions options;
    options.args = {"--count", "1000", "--timeout", "30", out};
    options.env = {{"ZV_PLATFORM", "wlroots"},
                   {"WAYLAND_DISPLAY", sway->display()},
                   {"SWAYSOCK", sway->ipc_socket()}};
    auto child = e2e::Child::spawn(ZV_CAPTURE_SNAPSHOT_PATH, options, &error);
    ASSERT_TRUE(child) << error;
    // The library's status lines are on the tool's standard output.
    std::string said;
    while (said.find("[zv-capture] started") == std::string::npos) {
        auto more = child->read_some(4096, Millis(10000));
        ASSERT_TRUE(more) << said << child->stderr_text();
        said += *more;
    }
    // The first copy is answered within a refresh (17 ms) of the start; the compositor ends
    // well after that, so frames arrived before the stop.
    std::this_thread::sleep_for(Millis(300));
    recorder.reset();
    sway->kill();
    EXPECT_EQ(child->wait(Millis(10000)), 1) << child->stderr_text();
    said += child->read_to_end(Millis(1000)).value_or("");
    EXPECT_NE(said.find("wrote " + out + ": "), std::string::npos) << said;
    const std::string text = child->stderr_to_end(Millis(1000));
    EXPECT_NE(text.find("zv-capture-snapshot: the capture stopped: domain=zv.capture.wlroots "
                        "code=4 desc=Wayland compositor connection lost"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace zv
