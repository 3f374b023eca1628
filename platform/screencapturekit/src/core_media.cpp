#include <CoreMedia/CoreMedia.h>

#include <limits>

#include "buffers.h"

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
