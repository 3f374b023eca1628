// Requests read ahead of their handling, on a thread of its own, so that a heartbeat counts when
// it arrives and not when the requests before it are done (a long text may take many seconds).
// Handling stays strictly in arrival order on the one thread that calls next().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "process/server_io.h"
#include "protocol/frame.h"
#include "service/clock.h"

namespace zv {

class InboundReader {
public:
    struct Received {
        FrameResult result;  // a request, or what ended the input
        Instant arrived;     // the clock's reading just after the frame was read
    };
    using Clock = std::function<Instant()>;
    // Called on the reading thread for every request as soon as it is decoded, before it is
    // queued; it must not wait for the handling thread.
    using OnArrival = std::function<void(const Inbound&, Instant)>;

    // Requests read ahead and not yet handled take at most about this much memory; the reader
    // waits for room beyond it, so a host far ahead meets the pipe's back-pressure as before.
    static constexpr std::size_t MAX_AHEAD_BYTES = 16u << 20;

    // Starts reading `source` at once. `source` is used by the reading thread alone from here
    // on and must outlive this object.
    InboundReader(StoppableSource& source, Clock clock, OnArrival on_arrival);
    // Joins the reading thread; call only once next() has returned what ended the input, or
    // after stopped(): the thread may otherwise still wait for input.
    ~InboundReader();
    InboundReader(const InboundReader&) = delete;
    InboundReader& operator=(const InboundReader&) = delete;

    // The next request in arrival order; once they are all taken, what ended the input.
    Received next();
    // True once a stop was requested; requests read before it are not to be handled.
    bool stopped() const { return stopped_.load(); }

private:
    void read_loop();

    StoppableSource& source_;
    Clock clock_;
    OnArrival on_arrival_;
    std::mutex lock_;  // guards queue_ and queued_bytes_
    std::condition_variable changed_;
    std::deque<std::pair<Received, std::size_t>> queue_;  // each with its cost in bytes
    std::size_t queued_bytes_ = 0;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

}  // namespace zv
