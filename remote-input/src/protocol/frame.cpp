#include "protocol/frame.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "protocol/reply_encoder.h"
#include "protocol/request_decoder.h"
#include "zv/os_error.h"

namespace zv {
namespace {

FrameError io_error(std::ptrdiff_t negated_errno) {
    return FrameError{FrameErrorKind::Io, os_error_text(static_cast<int>(-negated_errno))};
}

// Reads at most `len` bytes, retrying interrupted reads: >0 count, 0 end, <0 negated errno.
std::ptrdiff_t read_retrying(ByteSource& source, std::uint8_t* dst, std::size_t len) {
    for (;;) {
        const std::ptrdiff_t got = source.read_some(dst, len);
        if (got != -EINTR) return got;
    }
}

}  // namespace

std::ptrdiff_t FdByteSource::read_some(std::uint8_t* dst, std::size_t len) {
    const ssize_t got = ::read(fd_, dst, len);
    if (got < 0) return -static_cast<std::ptrdiff_t>(errno);
    return got;
}

FrameResult FrameReader::next() {
    std::uint8_t header[4];
    std::size_t have = 0;
    while (have < sizeof header) {
        const std::ptrdiff_t got = read_retrying(source_, header + have, sizeof header - have);
        if (got < 0) return io_error(got);
        if (got == 0) {
            if (have == 0) return EndOfStream{};
            return FrameError{FrameErrorKind::UnexpectedEnd, "truncated frame header"};
        }
        have += static_cast<std::size_t>(got);
    }
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length > MAX_INBOUND_FRAME) {
        return FrameError{FrameErrorKind::InvalidData,
                          "frame too large: " + std::to_string(length) + " bytes"};
    }

    // One allocation of exactly the body size, released when this call returns.
    const std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[length]);
    std::size_t filled = 0;
    while (filled < length) {
        const std::ptrdiff_t got = read_retrying(source_, body.get() + filled, length - filled);
        if (got < 0) return io_error(got);
        if (got == 0) {
            return FrameError{FrameErrorKind::UnexpectedEnd, "failed to fill whole buffer"};
        }
        filled += static_cast<std::size_t>(got);
    }

    auto decoded =
        decode_inbound(std::string_view(reinterpret_cast<const char*>(body.get()), length));
    if (auto* error = std::get_if<DecodeError>(&decoded)) {
        return FrameError{FrameErrorKind::InvalidData, std::move(error->text)};
    }
    return std::move(std::get<Inbound>(decoded));
}

namespace {

void put_header(char* frame, std::size_t body_size) {
    const auto n = static_cast<std::uint32_t>(body_size);
    frame[0] = static_cast<char>(n >> 24);
    frame[1] = static_cast<char>(n >> 16);
    frame[2] = static_cast<char>(n >> 8);
    frame[3] = static_cast<char>(n);
}

}  // namespace

std::vector<std::uint8_t> encode_frame(const Outbound& message) {
    // The serialisation buffer is kept per thread, so a frame costs one allocation: its exactly
    // sized buffer.
    thread_local std::string SERIALISED;
    SERIALISED.clear();
    if (SERIALISED.capacity() < 128) SERIALISED.reserve(128);
    encode_outbound(message, SERIALISED);
    std::vector<std::uint8_t> frame(SERIALISED.size() + 4);
    put_header(reinterpret_cast<char*>(frame.data()), SERIALISED.size());
    std::memcpy(frame.data() + 4, SERIALISED.data(), SERIALISED.size());
    // Do not keep the memory of a rare huge reply for the rest of the run.
    if (SERIALISED.capacity() > 65536) std::string().swap(SERIALISED);
    return frame;
}

void append_frame(const Outbound& message, std::string& out) {
    const std::size_t start = out.size();
    out.append(4, '\0');
    encode_outbound(message, out);
    put_header(out.data() + start, out.size() - start - 4);
}

}  // namespace zv
