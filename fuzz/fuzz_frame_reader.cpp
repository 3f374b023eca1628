// Arbitrary bytes as the helper's standard input: every call of next() must end in a message,
// the end of the stream or an error, and the reader must never read past what it was given.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/frame.h"

namespace {

// The first input byte chooses how reads are split and whether they get interrupted.
class FuzzSource final : public zv::ByteSource {
public:
    FuzzSource(const std::uint8_t* data, std::size_t size, std::uint8_t mode)
        : data_(data), size_(size), mode_(mode) {}

    std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t len) override {
        if (len == 0) std::abort();
        if ((mode_ & 0x80) && (reads_++ % 3 == 0)) return -EINTR;
        if (position_ == size_) return (mode_ & 0x40) ? -EIO : 0;
        std::size_t chunk = (mode_ & 0x3f) == 0 ? len : (mode_ & 0x3f);
        const std::size_t n = std::min({len, chunk, size_ - position_});
        std::memcpy(dst, data_ + position_, n);
        position_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint8_t mode_;
    std::size_t position_ = 0;
    std::size_t reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FuzzSource source(data + 1, size - 1, data[0]);
    zv::FrameReader reader(source);
    for (int frames = 0; frames < 64; ++frames) {
        const zv::FrameResult result = reader.next();
        if (!std::holds_alternative<zv::Inbound>(result)) {
            if (const auto* error = std::get_if<zv::FrameError>(&result)) {
                if (error->text.empty()) std::abort();
            }
            break;
        }
    }
    return 0;
}
