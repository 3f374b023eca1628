// Content query, content filters and stream configuration.
#include <sck_model/screen_capture_kit.h>

#include "world_state.h"

namespace zv::sck {

namespace detail {

SCShareableContent default_content() {
    NSProcessInfo& process = NSProcessInfo::processInfo();
    return SCShareableContent({std::make_shared<SCDisplay>(1, 1440, 900)},
                              {std::make_shared<SCRunningApplication>(process.processName(),
                                                                      process.processIdentifier())},
                              {});
}

}  // namespace detail

void SCShareableContent::getShareableContentExcludingDesktopWindows(
    BOOL excludeDesktopWindows, BOOL onScreenWindowsOnly, CompletionHandler completionHandler) {
    detail::World& w = detail::world();
    std::shared_ptr<SCShareableContent> content;
    NSErrorRef error;
    {
        std::lock_guard lock(w.mutex);
        w.queries.push_back({excludeDesktopWindows, onScreenWindowsOnly});
        error = w.queryError;
        if (!error && w.content) content = std::make_shared<SCShareableContent>(*w.content);
    }
    if (!error && !content) {
        content = std::make_shared<SCShareableContent>(detail::default_content());
    }
    Task::launch([handler = std::move(completionHandler), content, error] {
        handler(error ? nullptr : content, error);
    });
}

std::shared_ptr<SCContentFilter> SCContentFilter::initWithDisplayExcludingApplications(
    std::shared_ptr<SCDisplay> display,
    std::vector<std::shared_ptr<SCRunningApplication>> excludingApplications,
    std::vector<std::shared_ptr<SCWindow>> exceptingWindows) {
    auto filter =
        std::make_shared<SCContentFilter>(Kind::displayExcludingApplications, std::move(display));
    filter->excludedApplications_ = std::move(excludingApplications);
    filter->exceptedWindows_ = std::move(exceptingWindows);
    return filter;
}

std::shared_ptr<SCContentFilter> SCContentFilter::initWithDisplayExcludingWindows(
    std::shared_ptr<SCDisplay> display, std::vector<std::shared_ptr<SCWindow>> excludingWindows) {
    auto filter =
        std::make_shared<SCContentFilter>(Kind::displayExcludingWindows, std::move(display));
    filter->excludedWindows_ = std::move(excludingWindows);
    return filter;
}

void SCStreamConfiguration::note(std::string entry, NSInteger needMajor) {
    if (needMajor > 0 &&
        !NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({needMajor, 0, 0})) {
        unavailableCalls_.push_back(entry);
    }
    setterLog_.push_back(std::move(entry));
}

void SCStreamConfiguration::setWidth(std::size_t width) {
    width_ = width;
    note("width=" + std::to_string(width), 0);
}

void SCStreamConfiguration::setHeight(std::size_t height) {
    height_ = height;
    note("height=" + std::to_string(height), 0);
}

void SCStreamConfiguration::setMinimumFrameInterval(CMTime interval) {
    minimumFrameInterval_ = interval;
    note("minimumFrameInterval=" + std::to_string(interval.value) + "/" +
             std::to_string(interval.timescale),
         0);
}

void SCStreamConfiguration::setQueueDepth(NSInteger depth) {
    queueDepth_ = depth;
    note("queueDepth=" + std::to_string(depth), 0);
}

void SCStreamConfiguration::setShowsCursor(BOOL shows) {
    showsCursor_ = shows;
    note(std::string("showsCursor=") + (shows ? "YES" : "NO"), 0);
}

void SCStreamConfiguration::setCapturesAudio(BOOL captures) {
    capturesAudio_ = captures;
    note(std::string("capturesAudio=") + (captures ? "YES" : "NO"), 13);
}

void SCStreamConfiguration::setPixelFormat(OSType format) {
    pixelFormat_ = format;
    std::string fourcc;
    for (int shift = 24; shift >= 0; shift -= 8)
        fourcc += static_cast<char>((format >> shift) & 0xFF);
    note("pixelFormat=" + fourcc, 0);
}

void SCStreamConfiguration::setColorMatrix(CFStringRef matrix) {
    colorMatrix_ = matrix;
    note("colorMatrix=" + (matrix ? matrix->text : std::string("(null)")), 0);
}

void SCStreamConfiguration::setColorSpaceName(CFStringRef name) {
    colorSpaceName_ = name;
    note("colorSpaceName=" + (name ? name->text : std::string("(null)")), 0);
}

void SCStreamConfiguration::setScalesToFit(BOOL scales) {
    scalesToFit_ = scales;
    note(std::string("scalesToFit=") + (scales ? "YES" : "NO"), 14);
}

}  // namespace zv::sck
