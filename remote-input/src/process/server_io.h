// The two ends of server mode's pipes: the byte source the frame reader reads standard input
// through, which also watches a stop descriptor, and the writer loop that alone writes frames
// to standard output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/frame.h"
#include "service/outbound_channel.h"

namespace zv {

// Reads `input_fd` through a buffer of its own (the frame reader asks for exact counts; one
// read of the pipe serves many frames). Whenever the buffer has run dry it waits for both
// descriptors; when `stop_fd` (-1 for none) is readable it reads one byte from it (the signal
// number the stop handler wrote), ends the stream for good and reports stopped(). A stop thus
// wins over input still in the pipe. Used by one thread alone (the request reader's).
class StoppableSource final : public ByteSource {
public:
    StoppableSource(int input_fd, int stop_fd);
    std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t len) override;

    bool stopped() const { return stopped_; }
    // True while bytes read from the input are left in the buffer.
    bool buffered() const { return begin_ != end_; }
    // Called just before a read would wait for input (the buffer has run dry), if set; the
    // holder of the reading turn sets it for its own reads.
    void set_before_wait(const std::function<void()>* hook) { before_wait_ = hook; }

private:
    const std::function<void()>* before_wait_ = nullptr;
    int input_fd_;
    int stop_fd_;
    bool stopped_ = false;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The channel's direct write to standard output: one whole frame of `message` if the output
// has room for it now (a small frame into a pipe that is not full), false with nothing
// written otherwise.
bool write_if_ready(int output_fd, const Outbound& message);

// The writer thread's body. Sleeps until a message is queued or 100 ms have passed; writes
// every message queued by then as whole frames in one write, waiting out a full pipe.
// Ends at the first failed write, when a wait times out with `stop` set, or when every sender
// is gone and the queue is empty. Because `stop` is looked at only after a wait without a
// message, everything queued before it was set is written first. The receiver is destroyed on
// return, so later sends fail.
void writer_loop(OutboundReceiver receiver, int output_fd, const std::atomic<bool>& stop);

}  // namespace zv
