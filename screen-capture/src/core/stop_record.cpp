#include "stop_record.h"

#include <cstdlib>
#include <cstring>

namespace zv {

StopRecord::~StopRecord() {
    std::free(lastStopErrorMessage);
}

void StopRecord::set_callback(zv_stop_callback callback, void* ctx) {
    std::lock_guard lock(mutex_);
    activeStopCallback = callback;
    activeStopCtx = ctx;
}

std::int32_t StopRecord::code() {
    std::lock_guard lock(mutex_);
    return lastStopErrorCode;
}

const char* StopRecord::message() {
    std::lock_guard lock(mutex_);
    return lastStopErrorMessage;
}

void StopRecord::record_stop(std::int32_t code, std::string_view message) {
    // Allocated before taking the lock; a failed allocation records no text rather than
    // leaving the previous one standing for this stop.
    auto* copy = static_cast<char*>(std::malloc(message.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, message.data(), message.size());
        copy[message.size()] = '\0';
    }
    zv_stop_callback callback;
    void* ctx;
    {
        std::lock_guard lock(mutex_);
        lastStopErrorCode = code;
        std::free(lastStopErrorMessage);
        lastStopErrorMessage = copy;
        callback = activeStopCallback;
        ctx = activeStopCtx;
    }
    if (callback != nullptr) callback(ctx);
}

StopRecord& library_stop_record() {
    static StopRecord RECORD;
    return RECORD;
}

}  // namespace zv
