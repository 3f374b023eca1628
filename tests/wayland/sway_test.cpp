#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "bare_input.h"
#include "recorder.h"
#include "sway.h"

namespace zv::wltest {
namespace {

using namespace std::chrono_literals;

TEST(SwayFixture, StartsPrivateCompositorsThatGoAwayWithTheirDirectories) {
    std::string error;
    auto first = Sway::start({}, &error);
    ASSERT_TRUE(first) << error;
    auto second = Sway::start({800, 600}, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(first->display(), second->display());
    EXPECT_EQ(first->display().rfind(first->runtime_dir(), 0), 0u);

    const auto outputs = second->swaymsg({"-t", "get_outputs", "-r"});
    ASSERT_EQ(outputs.status, 0);
    EXPECT_NE(outputs.out.find("\"HEADLESS-1\""), std::string::npos);
    EXPECT_NE(outputs.out.find("\"width\": 800"), std::string::npos) << outputs.out;

    const std::string dir = first->runtime_dir();
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(dir));
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sway_ = Sway::start({}, &error);
        ASSERT_TRUE(sway_) << error;
        recorder_ = Recorder::start(sway_->display(), &error);
        ASSERT_TRUE(recorder_) << error;
        input_ = BareInput::start(sway_->display(), &error);
        ASSERT_TRUE(input_) << error;
    }
    std::unique_ptr<Sway> sway_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<BareInput> input_;
};

TEST_F(RecorderTest, FillsTheOutputAndDecodesKeysThroughTheKeymapItIsGiven) {
    EXPECT_EQ(recorder_->width(), 1280);
    EXPECT_EQ(recorder_->height(), 720);
    ASSERT_TRUE(recorder_->wait_for_keyboard(5s));
    input_->key(KEY_H, true);
    input_->key(KEY_H, false);
    // The compositor does not derive modifiers from a virtual keyboard's keys: the client sends
    // them (Shift is the first modifier of the US keymap).
    input_->key(KEY_LEFTSHIFT, true);
    input_->modifiers(1);
    input_->key(KEY_I, true);
    input_->key(KEY_I, false);
    input_->key(KEY_LEFTSHIFT, false);
    input_->modifiers(0);
    ASSERT_TRUE(input_->flush());
    EXPECT_TRUE(recorder_->wait_for_text("hI", 5s)) << recorder_->text();
    for (const auto& e : recorder_->events()) {
        if (e.kind == Event::Kind::KeyDown && e.code == KEY_I) {
            EXPECT_EQ(e.mods & SHIFT, SHIFT) << describe(e);
        }
    }
}

TEST_F(RecorderTest, SeesAbsoluteMotionOnTheOutputAndButtons) {
    ASSERT_TRUE(recorder_->wait_for_pointer(5s));
    input_->move(100, 200, 1280, 720);
    input_->button(BTN_LEFT, true);
    input_->button(BTN_LEFT, false);
    ASSERT_TRUE(input_->flush());
    ASSERT_TRUE(recorder_->wait_for(
        [](const std::vector<Event>& events) {
            int buttons = 0;
            for (const auto& e : events) buttons += e.kind == Event::Kind::Button;
            return buttons == 2;
        },
        5s));
    bool at = false;
    for (const auto& e : recorder_->events()) {
        if (e.kind == Event::Kind::Enter || e.kind == Event::Kind::Motion)
            at = e.x == 100 && e.y == 200;
    }
    EXPECT_TRUE(at);
}

}  // namespace
}  // namespace zv::wltest
