// The library-wide stop record: the host's stop callback and why the last stream stopped.
// One per process, outliving every session. Its lock is innermost and is never held while
// calling the host.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "zv_screen_capture.h"

namespace zv {

class StopRecord {
public:
    StopRecord() = default;
    StopRecord(const StopRecord&) = delete;
    StopRecord& operator=(const StopRecord&) = delete;
    ~StopRecord();

    // Host thread (zv_set_stop_callback).
    void set_callback(zv_stop_callback callback, void* ctx);
    // Any thread. The message pointer stays valid until the next record_stop replaces it.
    std::int32_t code();
    const char* message();
    // Stream-stopped handler, platform thread: stores code and a heap copy of the message
    // (released with free), frees the previous message, then calls the stop callback, if any,
    // with no lock held.
    void record_stop(std::int32_t code, std::string_view message);

private:
    std::mutex mutex_;  // guards the four fields
    zv_stop_callback activeStopCallback = nullptr;
    void* activeStopCtx = nullptr;
    std::int32_t lastStopErrorCode = 0;
    char* lastStopErrorMessage = nullptr;
};

StopRecord& library_stop_record();

}  // namespace zv
