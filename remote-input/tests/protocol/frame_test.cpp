#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/reply_encoder.h"

namespace zv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame_of(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes bytes(4 + body.size());
    bytes[0] = static_cast<std::uint8_t>(n >> 24);
    bytes[1] = static_cast<std::uint8_t>(n >> 16);
    bytes[2] = static_cast<std::uint8_t>(n >> 8);
    bytes[3] = static_cast<std::uint8_t>(n);
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Delivers its bytes in chunks of the scripted sizes (the last size repeats), can interrupt
// every read once with EINTR, and once the bytes run out ends cleanly or fails with an errno.
// Records every request so tests can check that no read reaches past a frame.
class ScriptedSource final : public ByteSource {
public:
    ScriptedSource(Bytes bytes, std::vector<std::size_t> chunks = {SIZE_MAX}, int final_errno = 0)
        : bytes_(std::move(bytes)), chunks_(std::move(chunks)), final_errno_(final_errno) {}

    bool interrupt_every_read = false;

    std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t len) override {
        requests.push_back({position, len});
        if (interrupt_every_read && !interrupted_) {
            interrupted_ = true;
            return -EINTR;
        }
        interrupted_ = false;
        if (position == bytes_.size()) return final_errno_ == 0 ? 0 : -final_errno_;
        std::size_t chunk = chunks_[std::min(chunk_index_++, chunks_.size() - 1)];
        const std::size_t n = std::min({len, chunk, bytes_.size() - position});
        std::memcpy(dst, bytes_.data() + position, n);
        position += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    struct Request {
        std::size_t at;
        std::size_t len;
    };
    std::vector<Request> requests;
    std::size_t position = 0;

private:
    Bytes bytes_;
    std::vector<std::size_t> chunks_;
    int final_errno_;
    std::size_t chunk_index_ = 0;
    bool interrupted_ = false;
};

const std::string END_BODY = R"({"type":"session_end","seq":3,"token":"tok"})";
const Inbound END_MESSAGE = inbound::SessionEnd{3, "tok"};
const std::string MOVE_BODY = R"(["mouse_move",4,0.5,0.25,1])";
const Inbound MOVE_MESSAGE = inbound::MouseMove{4, 0.5, 0.25, 1};

FrameError error_of(const FrameResult& result) {
    if (auto* error = std::get_if<FrameError>(&result)) return *error;
    ADD_FAILURE() << "expected an error, got alternative " << result.index();
    return {};
}

Inbound message_of(const FrameResult& result) {
    if (auto* message = std::get_if<Inbound>(&result)) return *message;
    if (auto* error = std::get_if<FrameError>(&result))
        ADD_FAILURE() << "error: " << error->text;
    else
        ADD_FAILURE() << "expected a message, got end of stream";
    return {};
}

// Every split of the bytes, with or without interrupted reads, yields the same two messages,
// and no read asks for bytes beyond the frame being read.
TEST(FrameReader, AnySplitYieldsTheSameFrames) {
    const Bytes first = frame_of(END_BODY);
    const Bytes stream = concat({first, frame_of(MOVE_BODY)});
    const std::vector<std::vector<std::size_t>> splits = {
        {SIZE_MAX}, {1}, {2},     {3},     {3, 1, SIZE_MAX}, {1, 1, 1, 1, SIZE_MAX},
        {4, 5, 7},  {6}, {47, 1}, {48, 2},
    };
    for (bool interrupt : {false, true}) {
        for (const auto& split : splits) {
            ScriptedSource source(stream, split);
            source.interrupt_every_read = interrupt;
            FrameReader reader(source);
            EXPECT_EQ(message_of(reader.next()), END_MESSAGE);
            EXPECT_EQ(source.position, first.size());
            EXPECT_EQ(message_of(reader.next()), MOVE_MESSAGE);
            EXPECT_TRUE(std::holds_alternative<EndOfStream>(reader.next()));
            for (const auto& request : source.requests) {
                const std::size_t frame_end =
                    request.at < first.size() ? first.size() : stream.size();
                // At a frame boundary only the next header may be asked for.
                const std::size_t limit = request.at == frame_end || request.at == stream.size()
                                              ? 4
                                              : frame_end - request.at;
                EXPECT_LE(request.len, limit) << "at " << request.at;
                EXPECT_GT(request.len, 0u);
            }
        }
    }
}

TEST(FrameReader, EndOfStreamOnlyBetweenFrames) {
    const Bytes frame = frame_of(END_BODY);
    {
        ScriptedSource source({});
        FrameReader reader(source);
        EXPECT_TRUE(std::holds_alternative<EndOfStream>(reader.next()));
    }
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
            ScriptedSource source(Bytes(frame.begin(), frame.begin() + cut), {chunk});
            source.interrupt_every_read = true;
            FrameReader reader(source);
            const FrameError error = error_of(reader.next());
            EXPECT_EQ(error.kind, FrameErrorKind::UnexpectedEnd) << cut;
            EXPECT_EQ(error.text,
                      cut < 4 ? "truncated frame header" : "failed to fill whole buffer")
                << cut;
        }
    }
}

TEST(FrameReader, ReadErrorsPassThroughUnchanged) {
    const Bytes frame = frame_of(END_BODY);
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        ScriptedSource source(Bytes(frame.begin(), frame.begin() + cut), {3}, EIO);
        FrameReader reader(source);
        const FrameError error = error_of(reader.next());
        EXPECT_EQ(error.kind, FrameErrorKind::Io);
        EXPECT_EQ(error.text, "Input/output error (os error 5)");
    }
}

TEST(FrameReader, LengthLimit) {
    std::string body = R"({"type":"text","seq":1,"chars":""})";
    body.insert(body.size() - 2, MAX_INBOUND_FRAME - body.size(), 'x');
    ASSERT_EQ(body.size(), MAX_INBOUND_FRAME);
    {
        ScriptedSource source(frame_of(body), {65536});
        FrameReader reader(source);
        EXPECT_EQ(std::get<inbound::Text>(message_of(reader.next())).chars.size(),
                  MAX_INBOUND_FRAME - 34);
    }
    {
        // The body of an over-long frame stays unread.
        ScriptedSource source(concat({{0x00, 0x10, 0x00, 0x01}, Bytes(100, ' ')}));
        FrameReader reader(source);
        const FrameError error = error_of(reader.next());
        EXPECT_EQ(error.kind, FrameErrorKind::InvalidData);
        EXPECT_EQ(error.text, "frame too large: 1048577 bytes");
        EXPECT_EQ(source.position, 4u);
    }
    {
        ScriptedSource source({0xff, 0xff, 0xff, 0xff});
        FrameReader reader(source);
        EXPECT_EQ(error_of(reader.next()).text, "frame too large: 4294967295 bytes");
    }
}

TEST(FrameReader, BodyMustBeOneMessage) {
    const struct {
        std::string body;
        bool accepted;
    } cases[] = {
        {"", false},
        {END_BODY + "  \n", true},
        {"\r\n\t " + END_BODY, true},
        {END_BODY + " x", false},
        {END_BODY + END_BODY, false},
        {"{\"type\":\"nope\"}", false},
    };
    for (const auto& c : cases) {
        ScriptedSource source(frame_of(c.body));
        FrameReader reader(source);
        const FrameResult result = reader.next();
        if (c.accepted) {
            EXPECT_EQ(message_of(result), END_MESSAGE) << c.body;
        } else {
            const FrameError error = error_of(result);
            EXPECT_EQ(error.kind, FrameErrorKind::InvalidData) << c.body;
            EXPECT_NE(error.text.find(" at line 1 column "), std::string::npos) << error.text;
        }
    }
}

TEST(FrameReader, FileDescriptorSource) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const Bytes stream = concat({frame_of(END_BODY), frame_of(MOVE_BODY)});
    ASSERT_EQ(::write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    ::close(fds[1]);
    FdByteSource source(fds[0]);
    FrameReader reader(source);
    EXPECT_EQ(message_of(reader.next()), END_MESSAGE);
    EXPECT_EQ(message_of(reader.next()), MOVE_MESSAGE);
    EXPECT_TRUE(std::holds_alternative<EndOfStream>(reader.next()));
    ::close(fds[0]);

    FdByteSource closed(fds[0]);
    FrameReader failing(closed);
    const FrameError error = error_of(failing.next());
    EXPECT_EQ(error.kind, FrameErrorKind::Io);
    EXPECT_EQ(error.text, "Bad file descriptor (os error 9)");
}

// Every reply survives the trip through a frame: the header holds the body length and the
// body has no whitespace outside strings.
TEST(EncodeFrame, EveryReplyIsCompact) {
    const Outbound replies[] = {
        outbound::HelloOk{},
        outbound::SessionStarted{1,
                                 zv::DisplayLayout{2, {DisplayInfo{1, Rect{0, 0, 1440, 900}, 2}}}},
        outbound::SessionError{1, "already_active", "a control session is already active"},
        outbound::SessionRevoked{"heartbeat_timeout"},
        outbound::DisplayLayout{},
        outbound::InjectStatus{1, InjectStatus::InvalidCoordinates},
        outbound::InjectStatus{0, InjectStatus::Ok},
        outbound::InjectStatus{4294967295u, InjectStatus::ElevationBlocked},
        outbound::Error{"protocol_error", "frame too large: 1048577 bytes"},
    };
    for (const Outbound& reply : replies) {
        const auto frame = encode_frame(reply);
        ASSERT_GE(frame.size(), 4u);
        const std::size_t n = (std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) |
                              (std::size_t{frame[2]} << 8) | frame[3];
        EXPECT_EQ(n, frame.size() - 4);
        std::string body;
        encode_outbound(reply, body);
        EXPECT_EQ(std::string(frame.begin() + 4, frame.end()), body);
        bool in_string = false;
        for (std::size_t i = 4; i < frame.size(); ++i) {
            const char c = static_cast<char>(frame[i]);
            if (c == '"' && frame[i - 1] != '\\') in_string = !in_string;
            if (!in_string) {
                EXPECT_TRUE(c != ' ' && c != '\n' && c != '\t' && c != '\r');
            }
        }
        EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 12), "{\"type\":");
    }
}

}  // namespace
}  // namespace zv
