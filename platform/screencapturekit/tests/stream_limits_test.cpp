// What a stream accepts at start (queue depths of 3 to 8) and how it converts its pictures.
#include "stream_fixture.h"

namespace zv::sck {
namespace {

NSErrorRef start_with(const SCStreamConfiguration& configuration) {
    auto stream = SCStream::initWithFilter(SCContentFilter::initWithDisplayExcludingWindows(
                                               std::make_shared<SCDisplay>(1, 640, 480), {}),
                                           configuration, nullptr);
    return start_and_wait(*stream);
}

TEST(StreamConfigurationDefaults, QueueDepthThreeNoIntervalNoMatrix) {
    SCStreamConfiguration defaults;
    EXPECT_EQ(defaults.queueDepth(), 3);
    EXPECT_EQ(CMTimeGetSeconds(defaults.minimumFrameInterval()), 0.0);
    EXPECT_EQ(defaults.colorMatrix(), nullptr);
}

TEST(StreamStart, RefusesQueueDepthsOutsideThreeToEight) {
    sck_world::reset();
    sck_world::set_rendering(false);
    const std::pair<NSInteger, bool> cases[] = {{-1, false}, {0, false}, {1, false}, {2, false},
                                                {3, true},   {5, true},  {8, true},  {9, false}};
    for (auto [depth, accepted] : cases) {
        SCStreamConfiguration configuration;
        configuration.setQueueDepth(depth);
        NSErrorRef error = start_with(configuration);
        if (accepted) {
            EXPECT_EQ(error, nullptr) << depth;
        } else {
            ASSERT_NE(error, nullptr) << depth;
            EXPECT_EQ(error->domain(), SCStreamErrorDomain);
            EXPECT_EQ(error->code(), SCStreamErrorInvalidParameter) << depth;
        }
    }
    sck_world::reset();
}

// Pure sRGB red in the picture's top-left block, as each matrix converts it (video range); a
// stream told no matrix, or one it does not know, picks BT.709.
TEST_F(StreamTest, PicturesAreConvertedWithTheConfiguredMatrix) {
    const CFStringObject unknown{"ITU_R_2020"};
    struct MatrixCase {
        CFStringRef matrix;  // null: the stream's own choice
        std::uint8_t y, cb, cr;
    };
    const MatrixCase cases[] = {
        {kCGDisplayStreamYCbCrMatrix_ITU_R_601_4, 81, 90, 240},
        {kCGDisplayStreamYCbCrMatrix_ITU_R_709_2, 63, 102, 240},
        {nullptr, 63, 102, 240},
        {&unknown, 63, 102, 240},  // not a name the stream knows: ignored
    };
    for (const MatrixCase& c : cases) {
        output = std::make_shared<RecordingOutput>();
        run(30, 3, c.matrix, kCGColorSpaceSRGB);
        ASSERT_TRUE(output->wait([](const auto& seen) { return !seen.empty(); }));
        const SeenSample first = output->samples().front();
        ASSERT_TRUE(first.firstRow.has_value());
        const char* name = c.matrix ? c.matrix->text.c_str() : "default";
        EXPECT_EQ((*first.firstRow)[0], c.y) << name;
        EXPECT_EQ(first.firstChromaPair[0], c.cb) << name;
        EXPECT_EQ(first.firstChromaPair[1], c.cr) << name;
        EXPECT_EQ(first.matrix, c.matrix == kCGDisplayStreamYCbCrMatrix_ITU_R_601_4 ? "ITU_R_601_4"
                                                                                    : "ITU_R_709_2")
            << name;
        stop();
    }
}

// Without a colour space the pictures are in the display's primaries (Display P3 on the world's
// Retina panel), so sRGB red is not pure red; named sRGB, they are converted from sRGB and
// tagged so.
TEST_F(StreamTest, PicturesAreInTheConfiguredColourSpaceAndTaggedWithIt) {
    struct SpaceCase {
        CFStringRef space;
        const char* primaries;
        std::uint8_t y, cb, cr;
    };
    const CFStringObject unknown{"kCGColorSpaceACESCGLinear"};
    const SpaceCase cases[] = {
        {kCGColorSpaceSRGB, "ITU_R_709_2", 81, 90, 240},
        {nullptr, "P3_D65", 105, 94, 209},
        {kCGColorSpaceDisplayP3, "P3_D65", 105, 94, 209},
        {&unknown, "P3_D65", 105, 94, 209},
    };
    for (const SpaceCase& c : cases) {
        output = std::make_shared<RecordingOutput>();
        run(30, 3, kCGDisplayStreamYCbCrMatrix_ITU_R_601_4, c.space);
        ASSERT_TRUE(output->wait([](const auto& seen) { return !seen.empty(); }));
        const SeenSample first = output->samples().front();
        ASSERT_TRUE(first.firstRow.has_value());
        const char* name = c.space ? c.space->text.c_str() : "unset";
        EXPECT_EQ(first.primaries, c.primaries) << name;
        EXPECT_EQ(first.matrix, "ITU_R_601_4") << name;
        EXPECT_EQ((*first.firstRow)[0], c.y) << name;
        EXPECT_EQ(first.firstChromaPair[0], c.cb) << name;
        EXPECT_EQ(first.firstChromaPair[1], c.cr) << name;
        stop();
    }
}

}  // namespace
}  // namespace zv::sck
