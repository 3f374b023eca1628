// A diagnostic stream that never holds up the program writing to it: whole lines go into a
// bounded queue, and a thread of the sink's own writes them out. When the destination stops
// taking lines (a host that never reads standard error, a FIFO whose reader stalls) the queue
// fills, further lines are dropped and counted, and once the destination takes lines again the
// count is reported in a line of the caller's form before the stream carries on in order.
// The thread runs only while there is work: it starts with the first line posted and can be
// ended between bursts (stop_writer), so a library that is about to be unloaded leaves none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv {

class LineSink {
public:
    // Runs on the sink's thread, one line at a time; may block. Returns false when the
    // destination has failed for good: the sink then discards everything posted afterwards.
    using Writer = std::function<bool(std::string_view line)>;
    // Builds the line that reports `dropped` lost lines ("... 3 log lines dropped\n").
    using DropNotice = std::function<std::string(std::uint64_t dropped)>;

    LineSink(std::size_t max_queued_bytes, Writer writer, DropNotice drop_notice);
    // Closes the sink with a deadline about 500 ms away.
    ~LineSink();

    LineSink(const LineSink&) = delete;
    LineSink& operator=(const LineSink&) = delete;

    // Any thread. Never waits for the destination: takes the queue's lock only to append.
    void post(std::string line);
    // True once every line posted before the call has been written (or dropped and reported);
    // false if `deadline` came first.
    bool drain(std::chrono::steady_clock::time_point deadline);
    std::uint64_t dropped_total() const;
    // Lets the thread write out every line posted so far, then ends and joins it; a later post
    // starts a new one, so nothing is lost and the order holds. False if `deadline` came first
    // (the destination is not taking lines): the thread then ends by itself once it has
    // written them, and is joined by a later call.
    bool stop_writer(std::chrono::steady_clock::time_point deadline);
    // Refuses every later post, lets the thread write out what is queued until `deadline`, and
    // joins it. True when everything was written. Otherwise the thread is stuck in a write and
    // is left behind: it owns the state it uses and ends by itself once the queue is written, so
    // nothing it touches is freed under it. Later calls find no thread and return true.
    bool close(std::chrono::steady_clock::time_point deadline);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zv
