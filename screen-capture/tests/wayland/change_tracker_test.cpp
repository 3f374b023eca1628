#include <gtest/gtest.h>

#include <cstring>

#include "change_tracker.h"

namespace zv::wlroots {
namespace {

// A sequence of copies into the tracker's target, each a fill byte and a layout, and whether
// each one counts as a change against the last picture sent.
TEST(ChangeTracker, OnlyBytesOrLayoutsUnlikeTheLastSentPictureAreChanges) {
    const PictureLayout small{WL_SHM_FORMAT_XRGB8888, 4, 2, 16};
    const PictureLayout padded{WL_SHM_FORMAT_XRGB8888, 4, 2, 32};
    const PictureLayout argb{WL_SHM_FORMAT_ARGB8888, 4, 2, 16};
    struct Copy {
        PictureLayout layout;
        std::uint8_t fill;
        bool changed;
        bool send_it;  // the stream sends what changed; a test may also hold one back
    };
    const Copy copies[] = {
        {small, 1, true, true},    // nothing sent yet
        {small, 1, false, false},  // the same bytes in the other picture
        {small, 1, false, false}, {small, 2, true, true}, {small, 2, false, false},
        {padded, 2, true, true},  // a new layout with the same pixels still counts
        {argb, 2, true, false},   // changed, but not sent:
        {argb, 2, true, true},    // the picture compared with is still the padded one
        {argb, 3, true, true},    {argb, 2, true, true},  // back to the bytes of two frames ago
    };
    ChangeTracker tracker;
    int i = 0;
    for (const Copy& c : copies) {
        ShmPicture& target = tracker.target();
        ASSERT_TRUE(target.ensure(nullptr, c.layout));
        std::memset(target.data(), c.fill,
                    static_cast<std::size_t>(c.layout.stride) * c.layout.height);
        EXPECT_EQ(tracker.changed(), c.changed) << "copy " << i;
        if (c.send_it) tracker.sent();
        ++i;
    }
}

// A copy waits for damage only when the last picture sent had its layout, whatever layout the
// target held before.
TEST(ChangeTracker, ACopyOfAnotherLayoutThanTheLastSentPictureIsWhole) {
    const PictureLayout before{WL_SHM_FORMAT_XRGB8888, 4, 2, 16};
    const PictureLayout after{WL_SHM_FORMAT_XRGB8888, 2, 4, 8};
    ChangeTracker tracker;
    EXPECT_TRUE(tracker.needs_whole_copy(before));  // nothing sent yet
    ASSERT_TRUE(tracker.target().ensure(nullptr, before));
    tracker.sent();
    ASSERT_TRUE(tracker.target().ensure(nullptr, before));
    tracker.sent();
    EXPECT_FALSE(tracker.needs_whole_copy(before));
    EXPECT_TRUE(tracker.needs_whole_copy(after));
    ASSERT_TRUE(tracker.target().ensure(nullptr, after));  // copied, not sent
    EXPECT_TRUE(tracker.needs_whole_copy(after));
    tracker.sent();
    EXPECT_FALSE(tracker.needs_whole_copy(after));  // the target still holds the old layout
    EXPECT_TRUE(tracker.needs_whole_copy(before));
}

}  // namespace
}  // namespace zv::wlroots
