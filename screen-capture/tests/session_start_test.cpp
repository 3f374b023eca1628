// Session start on the model: display choice, exclusion, frame size, configuration, report.
#include <gmock/gmock.h>

#include "capture_fixture.h"
#include "frame_geometry.h"

namespace zv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Peer = ZVCaptureSessionTestPeer;

void ignore_frame(void*, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, double) {}

std::string description_of(const CaptureErrorRef& error) {
    return error ? error->description : "(none)";
}

class SessionStartTest : public CaptureTest {
protected:
    CaptureErrorRef start(std::uint32_t displayID, std::int32_t excludePID,
                          std::int32_t maxWidth = 0, std::int32_t maxHeight = 0,
                          std::int32_t fps = 30) {
        session = make_session(ignore_frame, nullptr);
        return session->start(displayID, excludePID, maxWidth, maxHeight, fps);
    }
    void TearDown() override {
        if (session) session->stop();
        CaptureTest::TearDown();
    }
    std::shared_ptr<SCContentFilter> filter() { return sck_world::last_stream()->filter(); }
    const SCStreamConfiguration& configuration() {
        return sck_world::last_stream()->configuration();
    }

    std::shared_ptr<ZVCaptureSession> session;
};

TEST_F(SessionStartTest, UnknownDisplayFallsBackToTheFirstListed) {
    sck_world::set_content(
        {std::make_shared<SCDisplay>(5, 800, 600), std::make_shared<SCDisplay>(9, 1024, 768)},
        {app("Host", 77)}, {});
    ASSERT_EQ(start(42, 77), nullptr);
    EXPECT_EQ(Peer::fields(*session).captureDisplayID, 5u);
    EXPECT_EQ(filter()->display()->displayID(), 5u);
    EXPECT_TRUE(
        log.contains("[zv-capture] started display=5 size=800x600 excludedApps=[\"Host:77\"]"));

    ASSERT_EQ(start(9, 77), nullptr);
    EXPECT_EQ(Peer::fields(*session).captureDisplayID, 9u);
}

TEST_F(SessionStartTest, EmptyDisplayListFailsWithDisplayNotFound) {
    sck_world::set_content({}, {app("Host", 77)}, {});
    CaptureErrorRef error = start(1, 77);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, "zv.capture");
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(error->localizedDescription, "display not found");
    EXPECT_EQ(Peer::stream(*session), nullptr);
    EXPECT_TRUE(sck_world::events().empty());
}

TEST_F(SessionStartTest, QueryAsksForOnScreenWindowsIncludingDesktopOnes) {
    ASSERT_EQ(start(1, 0), nullptr);
    auto queries = sck_world::queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_FALSE(queries[0].excludeDesktopWindows);
    EXPECT_TRUE(queries[0].onScreenWindowsOnly);
}

TEST_F(SessionStartTest, QueryErrorFailsTheStartWithIt) {
    auto denied = make_error(SCStreamErrorDomain, SCStreamErrorUserDeclined);
    sck_world::fail_query(denied);
    EXPECT_EQ(description_of(start(1, 0)), denied->description());
    EXPECT_EQ(Peer::stream(*session), nullptr);
}

struct ExclusionCase {
    const char* name;
    std::int32_t excludePID;
    SCContentFilter::Kind kind;
    std::vector<pid_t> excluded_apps;
    std::vector<CGWindowID> excluded_windows;
    std::vector<std::string> lines;  // before the started line
    std::string apps_text;
};

void PrintTo(const ExclusionCase& c, std::ostream* os) {
    *os << c.name;
}

class ExclusionTest : public SessionStartTest,
                      public ::testing::WithParamInterface<ExclusionCase> {};

TEST_P(ExclusionTest, FirstMatchingPathBuildsTheFilterAndLogs) {
    const ExclusionCase& c = GetParam();
    auto zevora = app("Zevora", 77);
    auto helper = app("Zevora Helper", 77);
    auto other = app("Finder", 5);
    auto orphan = std::shared_ptr<SCRunningApplication>();
    sck_world::set_content(
        {std::make_shared<SCDisplay>(1, 1440, 900)},
        c.excludePID == 77 ? std::vector{other, zevora, helper} : std::vector{other},
        {window(10, orphan), window(11, other), window(12, zevora), window(13, orphan),
         window(14, zevora)});
    ASSERT_EQ(start(1, c.excludePID), nullptr);

    auto f = filter();
    EXPECT_EQ(f->kind(), c.kind);
    std::vector<pid_t> apps;
    for (auto& a : f->excludedApplications()) apps.push_back(a->processID());
    EXPECT_EQ(apps, c.excluded_apps);
    std::vector<CGWindowID> windows;
    for (auto& w : f->excludedWindows()) windows.push_back(w->windowID());
    EXPECT_EQ(windows, c.excluded_windows);
    EXPECT_TRUE(f->exceptedWindows().empty());

    std::vector<std::string> expected = c.lines;
    expected.push_back("[zv-capture] started display=1 size=1440x900 excludedApps=" + c.apps_text);
    EXPECT_EQ(log.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExclusionTest,
    ::testing::Values(
        ExclusionCase{"ApplicationsListed",
                      77,
                      SCContentFilter::Kind::displayExcludingApplications,
                      {77, 77},
                      {},
                      {},
                      "[\"Zevora:77\", \"Zevora Helper:77\"]"},
        ExclusionCase{"OwnerlessWindowsCountAsProcessZero",
                      0,
                      SCContentFilter::Kind::displayExcludingWindows,
                      {},
                      {10, 13},
                      {"[zv-capture] app pid 0 not in apps, excluding 2 window(s) by pid"},
                      "[]"},
        ExclusionCase{"NothingMatches",
                      -12,
                      SCContentFilter::Kind::displayExcludingWindows,
                      {},
                      {},
                      {"[zv-capture] warning: app pid -12 not found; overlays may be captured"},
                      "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionStartTest, WindowsOfAProcessMissingFromTheApplicationsAreExcluded) {
    auto zevora = app("Zevora", 77);
    sck_world::set_content({std::make_shared<SCDisplay>(1, 1440, 900)}, {app("Finder", 5)},
                           {window(12, zevora), window(13, nullptr), window(14, zevora)});
    ASSERT_EQ(start(1, 77), nullptr);
    EXPECT_EQ(filter()->kind(), SCContentFilter::Kind::displayExcludingWindows);
    ASSERT_EQ(filter()->excludedWindows().size(), 2u);
    EXPECT_THAT(log.lines(),
                ElementsAre("[zv-capture] app pid 77 not in apps, excluding 2 window(s) by pid",
                            "[zv-capture] started display=1 size=1440x900 excludedApps=[]"));
}

TEST_F(SessionStartTest, StartedLineQuotesAndEscapesApplicationNames) {
    sck_world::set_content({std::make_shared<SCDisplay>(3, 640, 480)},
                           {app("Ze\"vo\\ra", 4242), app("two\nlines\x01", 4242),
                            app("sep\u2028next\u0085", 4242)},
                           {});
    ASSERT_EQ(start(3, 4242), nullptr);
    EXPECT_THAT(log.lines(),
                ElementsAre("[zv-capture] started display=3 size=640x480 excludedApps="
                            "[\"Ze\\\"vo\\\\ra:4242\", \"two\\nlines\\u0001:4242\", "
                            "\"sep\\u2028next\\u0085:4242\"]"));
}

TEST_F(SessionStartTest, FrameQueueIsSerialUserInteractiveAndNamed) {
    ASSERT_EQ(start(1, 0), nullptr);
    const auto queue = sck_world::output_queue(sck_world::last_stream());
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->label(), "zv.screen.capture.frames");
    EXPECT_EQ(queue->qos(), DispatchQoS::userInteractive);
    EXPECT_FALSE(queue->attributes().concurrent);
    EXPECT_EQ(queue->autoreleaseFrequency(), DispatchAutoreleaseFrequency::inherit);
    EXPECT_EQ(queue->target(), nullptr);
}

struct SizeCase {
    std::int64_t display_width, display_height;
    std::int32_t maxWidth, maxHeight;
    std::int64_t width, height;
};

TEST(FrameSize, FitsTheBoundNeverEnlargesAndMakesEven) {
    const SizeCase cases[] = {
        {1440, 900, 1280, 720, 1152, 720},
        {1512, 982, 1280, 720, 1108, 720},
        {1512, 982, 1000, 1000, 1000, 648},
        {1366, 768, 1920, 1080, 1366, 768},
        {2560, 1440, 0, 720, 2560, 1440},
        {1440, 900, 0, 720, 1440, 900},
        {1440, 900, 1280, -1, 1440, 900},
        {3, 3, 0, 0, 2, 2},
        {1, 1, 0, 0, 2, 2},
        {1441, 901, 0, 0, 1440, 900},
        {3840, 2160, 1920, 1080, 1920, 1080},
        {1440, 900, 5, 5, 4, 2},
    };
    for (const SizeCase& c : cases) {
        FrameSize size =
            capture_frame_size(c.display_width, c.display_height, c.maxWidth, c.maxHeight);
        EXPECT_EQ(size.width, c.width) << c.display_width << "x" << c.display_height << " in "
                                       << c.maxWidth << "x" << c.maxHeight;
        EXPECT_EQ(size.height, c.height) << c.display_width << "x" << c.display_height << " in "
                                         << c.maxWidth << "x" << c.maxHeight;
    }
}

TEST_F(SessionStartTest, ConfiguredSizeAndRecordedFieldsFollowTheBound) {
    sck_world::set_content({std::make_shared<SCDisplay>(2, 1512, 982)}, {}, {});
    ASSERT_EQ(start(2, 99, 1000, 1000, 24), nullptr);
    EXPECT_EQ(configuration().width(), 1000u);
    EXPECT_EQ(configuration().height(), 648u);
    CaptureFields f = Peer::fields(*session);
    EXPECT_EQ(f.captureDisplayID, 2u);
    EXPECT_EQ(f.captureWidth, 1000);
    EXPECT_EQ(f.captureHeight, 648);
    EXPECT_EQ(f.captureFPS, 24);
    EXPECT_EQ(f.captureExcludePID, 99);
    EXPECT_EQ(log.lines().back(), "[zv-capture] started display=2 size=1000x648 excludedApps=[]");
}

struct VersionCase {
    NSInteger major, minor, patch;
    std::vector<std::string> setters;
};

TEST_F(SessionStartTest, ConfigurationValuesInOrderByOSVersion) {
    const std::vector<std::string> base = {"width=1152", "height=720", "minimumFrameInterval=1/30",
                                           "queueDepth=5", "showsCursor=YES"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = base;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const VersionCase cases[] = {
        {12, 3, 0,
         with({"pixelFormat=420v", "colorMatrix=ITU_R_601_4", "colorSpaceName=kCGColorSpaceSRGB"})},
        {12, 9, 9,
         with({"pixelFormat=420v", "colorMatrix=ITU_R_601_4", "colorSpaceName=kCGColorSpaceSRGB"})},
        {13, 0, 0,
         with({"capturesAudio=NO", "pixelFormat=420v", "colorMatrix=ITU_R_601_4",
               "colorSpaceName=kCGColorSpaceSRGB"})},
        {13, 6, 1,
         with({"capturesAudio=NO", "pixelFormat=420v", "colorMatrix=ITU_R_601_4",
               "colorSpaceName=kCGColorSpaceSRGB"})},
        {14, 0, 0,
         with({"capturesAudio=NO", "pixelFormat=420v", "scalesToFit=YES", "colorMatrix=ITU_R_601_4",
               "colorSpaceName=kCGColorSpaceSRGB"})},
        {15, 1, 0,
         with({"capturesAudio=NO", "pixelFormat=420v", "scalesToFit=YES", "colorMatrix=ITU_R_601_4",
               "colorSpaceName=kCGColorSpaceSRGB"})},
    };
    for (const VersionCase& c : cases) {
        sck_world::set_os_version(c.major, c.minor, c.patch);
        ASSERT_EQ(start(1, 0, 1280, 720, 30), nullptr);
        EXPECT_THAT(configuration().setterLog(), ElementsAreArray(c.setters))
            << c.major << "." << c.minor << "." << c.patch;
        EXPECT_TRUE(configuration().unavailableCalls().empty());
        EXPECT_EQ(configuration().pixelFormat(), 0x34323076u);
        // BT.601, as every source converts.
        EXPECT_EQ(configuration().colorMatrix(), kCGDisplayStreamYCbCrMatrix_ITU_R_601_4);
        // sRGB primaries, as the X11 and Wayland sources give.
        EXPECT_EQ(configuration().colorSpaceName(), kCGColorSpaceSRGB);
        session->stop();
    }
}

TEST_F(SessionStartTest, FrameIntervalIsOneOverFpsAndOneSecondAtMostOneFps) {
    const std::pair<std::int32_t, CMTimeScale> cases[] = {
        {-3, 1}, {0, 1}, {1, 1}, {2, 2}, {60, 60}};
    for (auto [fps, timescale] : cases) {
        ASSERT_EQ(start(1, 0, 0, 0, fps), nullptr);
        CMTime interval = configuration().minimumFrameInterval();
        EXPECT_EQ(interval.value, 1) << fps;
        EXPECT_EQ(interval.timescale, timescale) << fps;
        EXPECT_EQ(Peer::fields(*session).captureFPS, fps);
        session->stop();
    }
}

TEST_F(SessionStartTest, OutputRegistrationFailureKeepsNoStream) {
    auto refused = make_error(SCStreamErrorDomain, SCStreamErrorInvalidParameter);
    sck_world::fail_add_output(refused);
    EXPECT_EQ(description_of(start(1, 0)), refused->description());
    EXPECT_EQ(Peer::stream(*session), nullptr);
    EXPECT_TRUE(sck_world::events().empty());
}

TEST_F(SessionStartTest, StreamStartFailureKeepsTheStreamForTheLaterStop) {
    auto refused = make_error(SCStreamErrorDomain, SCStreamErrorFailedToStart);
    sck_world::fail_start(refused);
    EXPECT_EQ(description_of(start(1, 0)), refused->description());
    ASSERT_NE(Peer::stream(*session), nullptr);
    session->stop();
    EXPECT_EQ(Peer::stream(*session), nullptr);
    EXPECT_THAT(sck_world::events(), ElementsAre("start 1", "stop 1"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("[zv-capture] started"), std::string::npos);
}

}  // namespace
}  // namespace zv
