// Requests read ahead of their handling while a long request is handled, so that a heartbeat
// counts when it arrives and not when the requests before it are done (a long text may take
// many seconds). Otherwise the handling thread reads each request itself, as it needs it, with
// no other thread woken. Handling stays strictly in arrival order on the one thread that calls
// next().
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
    // Called for every request as soon as it is decoded (on whichever thread read it), before
    // it is handled; it must not wait for the handling thread.
    using OnArrival = std::function<void(const Inbound&, Instant)>;
    // Called on the handling thread, inside next(), just before it may wait for input: what
    // was left buffered for the requests already handled must go out now.
    using BeforeWait = std::function<void()>;
    // Called once the input has ended (its end, a frame error or a stop), as soon as it is
    // read, on whichever thread read it: a long request being handled stops at its next slice.
    using OnEnd = std::function<void()>;

    // Requests read ahead and not yet handled take at most about this much memory (every string
    // they hold counted); the reader
    // waits for room beyond it, so a host far ahead meets the pipe's back-pressure as before.
    static constexpr std::size_t MAX_AHEAD_BYTES = 16u << 20;

    // Starts the read-ahead thread (idle until asked). `source` is read by one thread at a time
    // from here on and must outlive this object.
    InboundReader(StoppableSource& source, Clock clock, OnArrival on_arrival,
                  BeforeWait before_wait = {}, OnEnd on_end = {});
    // Joins the read-ahead thread; call only once next() has returned what ended the input, or
    // after stopped(): a read may otherwise still wait for input.
    ~InboundReader();
    InboundReader(const InboundReader&) = delete;
    InboundReader& operator=(const InboundReader&) = delete;

    // The next request in arrival order; once they are all taken, what ended the input.
    Received next();
    // While on, the read-ahead thread reads and queues the requests that arrive; the handling
    // thread turns it on around a request that may take long.
    void read_ahead(bool on);
    // True when the next request is at least partly read already (queued ahead, or in the
    // input buffer): next() will not have to wait for the host for its start.
    bool buffered();
    // True once a stop was requested; requests read before it are not to be handled.
    bool stopped() const { return stopped_.load(); }

private:
    Received read_one(bool handling);  // by the holder of the reading turn
    void ahead_loop();

    StoppableSource& source_;
    FrameReader frames_;  // used only by the holder of the reading turn
    Clock clock_;
    OnArrival on_arrival_;
    BeforeWait before_wait_;
    OnEnd on_end_;
    std::mutex lock_;  // guards everything below but stopped_ and thread_
    // Two waiters, each woken only for what it waits on: in the common case (nothing read
    // ahead) taking a request wakes no other thread.
    std::condition_variable ahead_changed_;               // the read-ahead thread's
    std::condition_variable queue_changed_;               // the handling thread's
    std::deque<std::pair<Received, std::size_t>> queue_;  // each with its cost in bytes
    std::size_t queued_bytes_ = 0;
    bool reading_ = false;  // one thread holds the reading turn
    bool ahead_ = false;
    bool ended_ = false;  // what ended the input is queued; nothing more is read
    bool closing_ = false;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

}  // namespace zv
