#include <sck_model/core_media.h>

#include <limits>

#include <sck_model/screen_capture_kit.h>

#include "buffers.h"

namespace zv::sck {

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
    return {value, timescale, kCMTimeFlags_Valid, 0};
}

Float64 CMTimeGetSeconds(CMTime time) {
    if (!(time.flags & kCMTimeFlags_Valid) || time.timescale == 0) {
        return std::numeric_limits<Float64>::quiet_NaN();
    }
    return static_cast<Float64>(time.value) / static_cast<Float64>(time.timescale);
}

Boolean CMSampleBufferIsValid(CMSampleBufferRef sbuf) {
    return sbuf != nullptr && sbuf->valid;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sbuf) {
    return sbuf == nullptr ? nullptr : sbuf->image.get();
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf) {
    return sbuf == nullptr ? kCMTimeInvalid : sbuf->presentationTimeStamp;
}

CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sbuf,
                                                   Boolean createIfNecessary) {
    if (sbuf == nullptr) return nullptr;
    if (!sbuf->attachments && createIfNecessary) {
        sbuf->attachments = std::make_unique<CFArrayObject>();
        sbuf->attachments->values.emplace_back();
    }
    return sbuf->attachments.get();
}

namespace {
const CFStringObject kStatusKey{"SCStreamUpdateFrameStatus"};
const CFStringObject kDisplayTimeKey{"SCStreamUpdateFrameDisplayTime"};
}  // namespace

const CFStringRef SCStreamFrameInfoStatus = &kStatusKey;
const CFStringRef SCStreamFrameInfoDisplayTime = &kDisplayTimeKey;

namespace detail {

std::shared_ptr<CMSampleBufferObject> make_screen_sample(std::shared_ptr<CVBufferObject> image,
                                                         CMTime pts, SCFrameStatus status) {
    auto sample = std::make_shared<CMSampleBufferObject>();
    sample->image = std::move(image);
    sample->presentationTimeStamp = pts;
    sample->attachments = std::make_unique<CFArrayObject>();
    CFDictionaryObject info;
    info.entries.push_back({*SCStreamFrameInfoStatus, {status}});
    info.entries.push_back({*SCStreamFrameInfoDisplayTime, {pts.value}});
    sample->attachments->values.push_back(std::move(info));
    return sample;
}

}  // namespace detail

}  // namespace zv::sck
