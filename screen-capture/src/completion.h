// Blocking wait for a platform completion handler, for code already running on a pool task.
#pragma once

#include <Dispatch/Dispatch.h>
#include <Foundation/Foundation.h>

#include <memory>

namespace zv {

// Calls `operation` with a handler and waits until the handler ran; returns what it reported.
template <class Operation>
NSErrorRef await_completion(Operation operation) {
    struct Result {
        DispatchSemaphore done{0};
        NSErrorRef error;
    };
    auto result = std::make_shared<Result>();
    operation([result](NSErrorRef error) {
        result->error = std::move(error);
        result->done.signal();
    });
    result->done.wait();
    return result->error;
}

}  // namespace zv
