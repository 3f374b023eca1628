// Length-prefixed frames: a 4-byte big-endian body length, then the JSON body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "protocol/messages.h"

namespace zv {

// Largest inbound body accepted; bounds what a peer can make the helper allocate.
inline constexpr std::uint32_t MAX_INBOUND_FRAME = 1048576;

// Where FrameReader takes its bytes from. Used by one thread at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to len bytes into dst: >0 the count read, 0 end of stream, <0 negated errno
    // (-EINTR means "try again").
    virtual std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t len) = 0;
};

// Reads a file descriptor it borrows; the caller keeps the descriptor open and closes it.
class FdByteSource final : public ByteSource {
public:
    explicit FdByteSource(int fd) : fd_(fd) {}
    std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t len) override;

private:
    int fd_;
};

enum class FrameErrorKind { UnexpectedEnd, InvalidData, Io };

struct FrameError {
    FrameErrorKind kind;
    std::string text;  // what callers log and send to the host
    friend bool operator==(const FrameError&, const FrameError&) = default;
};

struct EndOfStream {
    friend bool operator==(const EndOfStream&, const EndOfStream&) = default;
};

using FrameResult = std::variant<Inbound, EndOfStream, FrameError>;

// Turns a byte stream into requests, one frame per next(). Borrows `source` for its whole
// life; carries no stream bytes from one call to the next and never reads past the frame it
// is returning, so a following frame stays in the source. Used by one thread. After an error
// the stream position is undefined: do not call next() again.
class FrameReader {
public:
    explicit FrameReader(ByteSource& source) : source_(source) {}
    FrameResult next();

private:
    ByteSource& source_;
};

// The complete frame of `message` (header and compact body) in one exactly sized buffer.
// Safe on any thread; each thread keeps its own serialisation buffer between calls.
std::vector<std::uint8_t> encode_frame(const Outbound& message);
// The same bytes appended to `out`, so that a burst of replies can go out in one write.
void append_frame(const Outbound& message, std::string& out);

}  // namespace zv
