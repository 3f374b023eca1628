// Stand-in for the ScreenCaptureKit classes and protocols the capture library uses. Content
// lists come from the simulated world; a started stream renders frames (or receives the ones
// tests feed) and hands them to its outputs on their sample-handler queues.
#pragma once

#include <sck_model/core_graphics.h>
#include <sck_model/core_media.h>
#include <sck_model/dispatch.h>
#include <sck_model/foundation.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::sck {

using CGWindowID = std::uint32_t;

inline constexpr const char* SCStreamErrorDomain = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";
// Codes exist from macOS 12.3 unless noted; a system older than a code never sends it.
enum SCStreamErrorCode : NSInteger {
    SCStreamErrorUserDeclined = -3801,
    SCStreamErrorFailedToStart = -3802,
    SCStreamErrorMissingEntitlements = -3803,
    SCStreamErrorFailedApplicationConnectionInvalid = -3804,
    SCStreamErrorFailedApplicationConnectionInterrupted = -3805,
    SCStreamErrorFailedNoMatchingApplicationContext = -3806,
    SCStreamErrorAttemptToStartStreamState = -3807,
    SCStreamErrorAttemptToStopStreamState = -3808,
    SCStreamErrorAttemptToUpdateFilterState = -3809,
    SCStreamErrorAttemptToConfigState = -3810,
    SCStreamErrorInternalError = -3811,
    SCStreamErrorInvalidParameter = -3812,
    SCStreamErrorNoWindowList = -3813,
    SCStreamErrorNoDisplayList = -3814,
    SCStreamErrorNoCaptureSource = -3815,
    SCStreamErrorRemovingStream = -3816,
    // The user stopped the stream (Apple: handle it as the user's intent, not as an error).
    SCStreamErrorUserStopped = -3817,
    SCStreamErrorFailedToStartAudioCapture = -3818,       // from 13.0
    SCStreamErrorFailedToStopAudioCapture = -3819,        // from 13.0
    SCStreamErrorFailedToStartMicrophoneCapture = -3820,  // from 15.0
    // The system stopped the stream; from 15.0, and no code stands for it before.
    SCStreamErrorSystemStoppedStream = -3821,
    SCStreamErrorInsufficientStorage = -3822,    // from 27.0
    SCStreamErrorNotSupported = -3823,           // from 27.0
    SCStreamErrorMissingBackgroundMode = -3824,  // from 27.0
};

// Status of a screen sample, in its attachments under SCStreamFrameInfoStatus. Complete samples
// carry a new picture, and so does the started one, the first a stream sends; idle ones repeat
// nothing (no image), blank ones may carry a black image, suspended and stopped ones carry none.
enum SCFrameStatus : NSInteger {
    SCFrameStatusComplete = 0,
    SCFrameStatusIdle = 1,
    SCFrameStatusBlank = 2,
    SCFrameStatusSuspended = 3,
    SCFrameStatusStarted = 4,
    SCFrameStatusStopped = 5,
};

// Keys of a screen sample's attachment dictionary (CMSampleBufferGetSampleAttachmentsArray).
extern const CFStringRef SCStreamFrameInfoStatus;       // a number: SCFrameStatus
extern const CFStringRef SCStreamFrameInfoDisplayTime;  // a number: host time of the display

// Width and height are points, as on the real system: on a Retina panel the pixels are more
// (CGDisplayCopyDisplayMode tells them).
class SCDisplay : public NSObject {
public:
    SCDisplay(CGDirectDisplayID displayID, NSInteger width, NSInteger height)
        : displayID_(displayID), width_(width), height_(height) {}
    CGDirectDisplayID displayID() const { return displayID_; }
    NSInteger width() const { return width_; }
    NSInteger height() const { return height_; }

private:
    CGDirectDisplayID displayID_;
    NSInteger width_;
    NSInteger height_;
};

class SCRunningApplication : public NSObject {
public:
    SCRunningApplication(std::string applicationName, pid_t processID,
                         std::string bundleIdentifier = {})
        : applicationName_(std::move(applicationName)),
          processID_(processID),
          bundleIdentifier_(std::move(bundleIdentifier)) {}
    const std::string& applicationName() const { return applicationName_; }
    pid_t processID() const { return processID_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

private:
    std::string applicationName_;
    pid_t processID_;
    std::string bundleIdentifier_;
};

class SCWindow : public NSObject {
public:
    SCWindow(CGWindowID windowID, std::shared_ptr<SCRunningApplication> owningApplication,
             std::string title = {}, bool onScreen = true)
        : windowID_(windowID),
          owningApplication_(std::move(owningApplication)),
          title_(std::move(title)),
          onScreen_(onScreen) {}
    CGWindowID windowID() const { return windowID_; }
    // Null for windows no application owns (system overlays and the like).
    const std::shared_ptr<SCRunningApplication>& owningApplication() const {
        return owningApplication_;
    }
    const std::string& title() const { return title_; }
    bool isOnScreen() const { return onScreen_; }

private:
    CGWindowID windowID_;
    std::shared_ptr<SCRunningApplication> owningApplication_;
    std::string title_;
    bool onScreen_;
};

class SCShareableContent : public NSObject {
public:
    using CompletionHandler =
        std::function<void(std::shared_ptr<SCShareableContent> shareableContent, NSErrorRef error)>;

    SCShareableContent(std::vector<std::shared_ptr<SCDisplay>> displays,
                       std::vector<std::shared_ptr<SCRunningApplication>> applications,
                       std::vector<std::shared_ptr<SCWindow>> windows)
        : displays_(std::move(displays)),
          applications_(std::move(applications)),
          windows_(std::move(windows)) {}

    // Queries the content; the handler runs once, on a pool thread, with content or an error.
    static void getShareableContentExcludingDesktopWindows(BOOL excludeDesktopWindows,
                                                           BOOL onScreenWindowsOnly,
                                                           CompletionHandler completionHandler);

    const std::vector<std::shared_ptr<SCDisplay>>& displays() const { return displays_; }
    const std::vector<std::shared_ptr<SCRunningApplication>>& applications() const {
        return applications_;
    }
    const std::vector<std::shared_ptr<SCWindow>>& windows() const { return windows_; }

private:
    std::vector<std::shared_ptr<SCDisplay>> displays_;
    std::vector<std::shared_ptr<SCRunningApplication>> applications_;
    std::vector<std::shared_ptr<SCWindow>> windows_;
};

class SCContentFilter : public NSObject {
public:
    enum class Kind { displayExcludingApplications, displayExcludingWindows };

    // initWithDisplay:excludingApplications:exceptingWindows:
    static std::shared_ptr<SCContentFilter> initWithDisplayExcludingApplications(
        std::shared_ptr<SCDisplay> display,
        std::vector<std::shared_ptr<SCRunningApplication>> excludingApplications,
        std::vector<std::shared_ptr<SCWindow>> exceptingWindows);
    // initWithDisplay:excludingWindows:
    static std::shared_ptr<SCContentFilter> initWithDisplayExcludingWindows(
        std::shared_ptr<SCDisplay> display,
        std::vector<std::shared_ptr<SCWindow>> excludingWindows);

    Kind kind() const { return kind_; }
    const std::shared_ptr<SCDisplay>& display() const { return display_; }
    const std::vector<std::shared_ptr<SCRunningApplication>>& excludedApplications() const {
        return excludedApplications_;
    }
    const std::vector<std::shared_ptr<SCWindow>>& exceptedWindows() const {
        return exceptedWindows_;
    }
    const std::vector<std::shared_ptr<SCWindow>>& excludedWindows() const {
        return excludedWindows_;
    }

    SCContentFilter(Kind kind, std::shared_ptr<SCDisplay> display)
        : kind_(kind), display_(display) {}

private:
    Kind kind_;
    std::shared_ptr<SCDisplay> display_;
    std::vector<std::shared_ptr<SCRunningApplication>> excludedApplications_;
    std::vector<std::shared_ptr<SCWindow>> exceptedWindows_;
    std::vector<std::shared_ptr<SCWindow>> excludedWindows_;
};

// Plain value; the stream keeps its own copy. Every setter call is also logged ("name=value",
// in call order) so the order of configuration can be inspected.
class SCStreamConfiguration : public NSObject {
public:
    void setWidth(std::size_t width);
    void setHeight(std::size_t height);
    void setMinimumFrameInterval(CMTime interval);
    void setQueueDepth(NSInteger depth);
    void setShowsCursor(BOOL shows);
    // Available from macOS 13.0.
    void setCapturesAudio(BOOL captures);
    void setPixelFormat(OSType format);
    // Available from macOS 14.0.
    void setScalesToFit(BOOL scales);
    // One of the kCGDisplayStreamYCbCrMatrix_ names; a stream ignores any other, silently.
    void setColorMatrix(CFStringRef matrix);
    // The colour space the stream's pictures are in (a kCGColorSpace name); unset, the
    // display's own (its profile's primaries), which a stream ignores any name it cannot use
    // for, too.
    void setColorSpaceName(CFStringRef name);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    CMTime minimumFrameInterval() const { return minimumFrameInterval_; }
    NSInteger queueDepth() const { return queueDepth_; }
    BOOL showsCursor() const { return showsCursor_; }
    BOOL capturesAudio() const { return capturesAudio_; }
    OSType pixelFormat() const { return pixelFormat_; }
    BOOL scalesToFit() const { return scalesToFit_; }
    // Null until set: the stream then picks its own matrix.
    CFStringRef colorMatrix() const { return colorMatrix_; }
    CFStringRef colorSpaceName() const { return colorSpaceName_; }

    const std::vector<std::string>& setterLog() const { return setterLog_; }
    // Setters called while the OS version lacks them (a crash on the real system).
    const std::vector<std::string>& unavailableCalls() const { return unavailableCalls_; }

private:
    void note(std::string entry, NSInteger needMajor);

    std::size_t width_ = 1920;
    std::size_t height_ = 1080;
    CMTime minimumFrameInterval_ = kCMTimeZero;  // zero: as often as the display refreshes
    NSInteger queueDepth_ = 3;                   // 3 to 8; a stream refuses others
    BOOL showsCursor_ = YES;
    BOOL capturesAudio_ = NO;
    OSType pixelFormat_ = kCVPixelFormatType_32BGRA;
    BOOL scalesToFit_ = NO;
    CFStringRef colorMatrix_ = nullptr;
    CFStringRef colorSpaceName_ = nullptr;
    std::vector<std::string> setterLog_;
    std::vector<std::string> unavailableCalls_;
};

enum SCStreamOutputType : NSInteger {
    SCStreamOutputTypeScreen = 0,
    SCStreamOutputTypeAudio = 1,
    SCStreamOutputTypeMicrophone = 2,
};

class SCStream;

// stream:didOutputSampleBuffer:ofType: — called on the sample-handler queue given with the
// output; the sample buffer is valid for the duration of the call.
class SCStreamOutput {
public:
    virtual ~SCStreamOutput() = default;
    virtual void streamDidOutputSampleBuffer(SCStream& stream, CMSampleBufferRef sampleBuffer,
                                             SCStreamOutputType type) = 0;
};

// stream:didStopWithError: — called on a pool thread when the stream stops on its own.
class SCStreamDelegate {
public:
    virtual ~SCStreamDelegate() = default;
    virtual void streamDidStopWithError(SCStream& stream, NSErrorRef error) = 0;
};

// The stream holds its delegate and outputs weakly: the owner of the stream is usually both.
// Destroying a running stream stops it without a completion.
class SCStream : public NSObject, public std::enable_shared_from_this<SCStream> {
public:
    struct Core;
    using CompletionHandler = std::function<void(NSErrorRef error)>;

    // initWithFilter:configuration:delegate:
    static std::shared_ptr<SCStream> initWithFilter(std::shared_ptr<SCContentFilter> filter,
                                                    const SCStreamConfiguration& configuration,
                                                    std::shared_ptr<SCStreamDelegate> delegate);
    ~SCStream() override;

    // addStreamOutput:type:sampleHandlerQueue:error:
    BOOL addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                         std::shared_ptr<DispatchQueue> sampleHandlerQueue, NSErrorRef* error);
    // The handler runs once on a pool thread.
    void startCaptureWithCompletionHandler(CompletionHandler completionHandler);
    void stopCaptureWithCompletionHandler(CompletionHandler completionHandler);

    const std::shared_ptr<SCContentFilter>& filter() const;
    const SCStreamConfiguration& configuration() const;
    const std::shared_ptr<Core>& core() const { return core_; }

    explicit SCStream(std::shared_ptr<Core> core) : core_(std::move(core)) {}

private:
    std::shared_ptr<Core> core_;
};

}  // namespace zv::sck
