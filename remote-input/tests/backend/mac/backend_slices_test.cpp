// Text and state_sync in slices: the same events as one call, at most MAX_SLICE_EVENTS per
// slice, and a request stopped halfway leaves held only what reset_input_state releases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/mac/backend_world_fixture.h"
#include "backend/mac/mac_backend.h"
#include "world.h"

namespace zv {
namespace {

namespace w = cgworld;

class Slices : public test::BackendWorldTest {
protected:
    // Runs every slice, checking each one's size; returns the number of slices.
    static std::size_t run_all(Injection& injection) {
        std::size_t slices = 0;
        bool more = true;
        while (more) {
            more = injection.post_slice();
            ++slices;
            const test::Events slice = take();
            EXPECT_LE(slice.size(), MAX_SLICE_EVENTS);
            ALL.insert(ALL.end(), slice.begin(), slice.end());
        }
        return slices;
    }
    static test::Events drain_all() {
        test::Events out;
        out.swap(ALL);
        return out;
    }

    static inline test::Events ALL;
};

TEST_F(Slices, LongTextPostsWhatOneCallPosts) {
    // 2,000 characters with pairs in between: 101 pieces, 202 events.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += i % 7 == 0 ? "\xF0\x9F\x98\x80" : "xy";
    {
        MacBackend backend;
        ASSERT_EQ(backend.inject_text(text), InjectStatus::Ok);
    }
    const test::Events whole = take();
    ASSERT_GT(whole.size(), 3 * MAX_SLICE_EVENTS);

    MacBackend backend;
    const std::unique_ptr<Injection> injection = backend.start_text(text);
    const std::size_t slices = run_all(*injection);
    EXPECT_EQ(injection->status(), InjectStatus::Ok);
    EXPECT_EQ(slices, (whole.size() + MAX_SLICE_EVENTS - 1) / MAX_SLICE_EVENTS);
    EXPECT_EQ(drain_all(), whole);
}

TEST_F(Slices, LongStateSyncPostsWhatOneCallPosts) {
    std::vector<Key> pressed;
    for (int i = 0; i < 300; ++i) pressed.push_back(i % 3 == 0 ? Key::A : Key::Digit1);
    pressed.push_back(Key::Insert);  // no key code: held, never posted
    const auto prepare = [](MacBackend& backend) {
        backend.inject_key(Key::B, true, 0);
        backend.inject_key(Key::A, true, 0);
        (void)take();
    };
    {
        MacBackend backend;
        prepare(backend);
        ASSERT_EQ(backend.sync_state(pressed, MOD_SHIFT), InjectStatus::Ok);
    }
    const test::Events whole = take();

    MacBackend backend;
    prepare(backend);
    const std::unique_ptr<Injection> injection = backend.start_sync_state(pressed, MOD_SHIFT);
    EXPECT_GT(run_all(*injection), 3u);
    EXPECT_EQ(injection->status(), InjectStatus::Ok);
    EXPECT_EQ(drain_all(), whole);
    EXPECT_EQ(backend.state().pressed_keys(), (std::vector<Key>{Key::A, Key::Digit1, Key::Insert}));
}

TEST_F(Slices, StateSyncStoppedHalfwayLeavesHeldOnlyWhatWasPressed) {
    MacBackend backend;
    backend.inject_key(Key::B, true, 0);
    backend.inject_key(Key::C, true, 0);
    (void)take();
    std::vector<Key> pressed{Key::C};
    for (int i = 0; i < 200; ++i) pressed.push_back(Key::A);
    pressed.push_back(Key::Digit1);
    const std::unique_ptr<Injection> injection = backend.start_sync_state(pressed, 0);
    ASSERT_TRUE(injection->post_slice());  // modifiers, and b released
    ASSERT_TRUE(injection->post_slice());  // the first presses of a
    (void)take();
    // c was held and is listed; a was pressed; b was released; 1 was never reached.
    EXPECT_EQ(backend.state().pressed_keys(), (std::vector<Key>{Key::A, Key::C}));
    backend.reset_input_state();
    EXPECT_EQ(take().size(), 2u);  // a and c released, nothing else held
    EXPECT_TRUE(backend.state().pressed_keys().empty());
}

TEST_F(Slices, WithoutThePostingGrantNothingIsPostedAndNothingChanges) {
    MacBackend backend;
    w::set_post_event_access(false);
    const std::string text(500, 'x');
    const std::vector<Key> keys{Key::A, Key::B};
    std::unique_ptr<Injection> injections[] = {backend.start_text(text),
                                               backend.start_sync_state(keys, MOD_CTRL)};
    for (const auto& injection : injections) {
        EXPECT_FALSE(injection->post_slice());
        EXPECT_EQ(injection->status(), InjectStatus::NoPermission);
    }
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(backend.state().pressed_keys().empty());
}

}  // namespace
}  // namespace zv
