// Error codes by OS version: a system never sends a code it does not have, and the system's own
// stop of a stream comes with the code of the running version.
#include "stream_fixture.h"

namespace zv::sck {
namespace {

TEST(StreamErrorCodes, EachCodeExistsFromItsVersion) {
    struct CodeCase {
        NSInteger code;
        std::optional<NSOperatingSystemVersion> since;
    };
    const CodeCase cases[] = {
        {SCStreamErrorUserDeclined, NSOperatingSystemVersion{12, 3, 0}},
        {SCStreamErrorUserStopped, NSOperatingSystemVersion{12, 3, 0}},
        {SCStreamErrorFailedToStartAudioCapture, NSOperatingSystemVersion{13, 0, 0}},
        {SCStreamErrorFailedToStopAudioCapture, NSOperatingSystemVersion{13, 0, 0}},
        {SCStreamErrorFailedToStartMicrophoneCapture, NSOperatingSystemVersion{15, 0, 0}},
        {SCStreamErrorSystemStoppedStream, NSOperatingSystemVersion{15, 0, 0}},
        {SCStreamErrorInsufficientStorage, NSOperatingSystemVersion{27, 0, 0}},
        {SCStreamErrorNotSupported, NSOperatingSystemVersion{27, 0, 0}},
        {SCStreamErrorMissingBackgroundMode, NSOperatingSystemVersion{27, 0, 0}},
        {-3800, std::nullopt},
        {-3825, std::nullopt},
        {0, std::nullopt},
    };
    for (const CodeCase& c : cases) {
        auto since = sck_world::stream_error_code_since(c.code);
        ASSERT_EQ(since.has_value(), c.since.has_value()) << c.code;
        if (!since) continue;
        EXPECT_EQ(since->majorVersion, c.since->majorVersion) << c.code;
        EXPECT_EQ(since->minorVersion, c.since->minorVersion) << c.code;
    }
}

TEST_F(StreamTest, AStopWithACodeTheSystemLacksCannotHappen) {
    struct StopCase {
        NSInteger major, minor;
        NSInteger code;
        bool happens;
    };
    const StopCase cases[] = {
        {14, 5, SCStreamErrorSystemStoppedStream, false},
        {15, 0, SCStreamErrorSystemStoppedStream, true},
        {12, 3, SCStreamErrorFailedToStartAudioCapture, false},
        {13, 0, SCStreamErrorFailedToStartAudioCapture, true},
        {14, 5, SCStreamErrorUserStopped, true},
        {26, 0, SCStreamErrorInsufficientStorage, false},
        {27, 0, SCStreamErrorInsufficientStorage, true},
    };
    sck_world::set_rendering(false);
    for (const StopCase& c : cases) {
        sck_world::set_os_version(c.major, c.minor, 0);
        run(30);
        EXPECT_EQ(sck_world::stop_stream_with_error(
                      stream, NSError::errorWithDomain(SCStreamErrorDomain, c.code)),
                  c.happens)
            << c.code << " on " << c.major << "." << c.minor;
        EXPECT_EQ(sck_world::running_streams(), c.happens ? 0u : 1u);
        stop();
    }
}

class StopRecorder final : public SCStreamDelegate {
public:
    void streamDidStopWithError(SCStream&, NSErrorRef error) override {
        std::lock_guard lock(mutex);
        this->error = std::move(error);
        cv.notify_all();
    }
    NSErrorRef wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] { return error != nullptr; });
        return error;
    }
    std::mutex mutex;
    std::condition_variable cv;
    NSErrorRef error;
};

TEST(SystemStop, CarriesItsCodeFrom15AndIsLeftOutBefore) {
    struct VersionCase {
        NSInteger major, minor;
        bool stops;  // with SCStreamErrorSystemStoppedStream
    };
    const VersionCase cases[] = {
        {12, 3, false},
        {14, 5, false},
        {15, 0, true},
        {26, 1, true},
    };
    for (const VersionCase& c : cases) {
        sck_world::reset();
        sck_world::set_os_version(c.major, c.minor, 0);
        SCStreamConfiguration configuration;
        configuration.setMinimumFrameInterval(CMTimeMake(1, 60));
        auto delegate = std::make_shared<StopRecorder>();
        auto stream = SCStream::initWithFilter(SCContentFilter::initWithDisplayExcludingWindows(
                                                   std::make_shared<SCDisplay>(1, 64, 64), {}),
                                               configuration, delegate);
        ASSERT_EQ(start_and_wait(*stream), nullptr);
        sck_world::set_fault(sck_world::Fault::systemStop);
        if (c.stops) {
            NSErrorRef error = delegate->wait(std::chrono::seconds(5));
            ASSERT_NE(error, nullptr) << c.major;
            EXPECT_EQ(error->code(), SCStreamErrorSystemStoppedStream) << c.major;
            EXPECT_EQ(error->localizedDescription(), "Stream was stopped by the system");
            EXPECT_EQ(sck_world::running_streams(), 0u);
            continue;
        }
        // No code of an older system means it: no stop in 300 ms (about 18 intervals), and no
        // sample after the first that may already have been on its way.
        const auto before = sck_world::sent(stream);
        EXPECT_EQ(delegate->wait(std::chrono::milliseconds(300)), nullptr) << c.major;
        const auto after = sck_world::sent(stream);
        std::size_t more = 0;
        for (std::size_t i = 0; i < 6; ++i) more += after.byStatus[i] - before.byStatus[i];
        EXPECT_LE(more, 1u) << c.major;
        EXPECT_EQ(sck_world::running_streams(), 1u);
        auto done = std::make_shared<std::promise<void>>();
        stream->stopCaptureWithCompletionHandler([done](NSErrorRef) { done->set_value(); });
        done->get_future().wait();
    }
    sck_world::reset();
}

}  // namespace
}  // namespace zv::sck
