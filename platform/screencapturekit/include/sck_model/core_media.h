// Stand-in for the CoreMedia time and sample-buffer access the capture library uses. A sample
// buffer handed to a stream output is valid for the duration of that call.
#pragma once

#include <sck_model/core_foundation.h>
#include <sck_model/core_video.h>

#include <cstdint>

namespace zv::sck {

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;
using CMTimeEpoch = std::int64_t;
using CMTimeFlags = std::uint32_t;
using Float64 = double;
using Boolean = unsigned char;

inline constexpr CMTimeFlags kCMTimeFlags_Valid = 1;

struct CMTime {
    CMTimeValue value;
    CMTimeScale timescale;
    CMTimeFlags flags;
    CMTimeEpoch epoch;
};

inline constexpr CMTime kCMTimeInvalid = {0, 0, 0, 0};
inline constexpr CMTime kCMTimeZero = {0, 1, kCMTimeFlags_Valid, 0};

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
// value / timescale; NaN for an invalid time.
Float64 CMTimeGetSeconds(CMTime time);

struct CMSampleBufferObject;
using CMSampleBufferRef = CMSampleBufferObject*;

Boolean CMSampleBufferIsValid(CMSampleBufferRef sbuf);
// The image carried by the sample, or null (audio, status-only samples). Borrowed: valid as
// long as the sample buffer.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sbuf);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf);
// One attachment dictionary per sample in the buffer (one for a screen sample), or null when
// the buffer has none and `createIfNecessary` is false. Borrowed from the sample buffer.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sbuf,
                                                   Boolean createIfNecessary);

}  // namespace zv::sck
