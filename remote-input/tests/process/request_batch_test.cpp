#include "process/request_batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/recording_backend.h"

namespace zv {
namespace {

// One shared record of what reached the system and what reached the host, in the order it
// happened: "write 1 2" when the moves of requests 1 and 2 went to the system, "reply 1" when
// the receiver could take request 1's reply. The replies are looked at just before every write,
// so a reply released before its move was written shows before that write.
class Record {
public:
    explicit Record(OutboundReceiver& receiver) : receiver_(receiver) {}
    void look_at_replies() {
        Outbound message;
        while (receiver_.try_recv(message)) {
            if (const auto* status = std::get_if<outbound::InjectStatus>(&message)) {
                lines.push_back("reply " + std::to_string(status->seq));
            } else if (std::holds_alternative<outbound::Error>(message)) {
                lines.push_back("protocol error");
            }
        }
    }
    std::vector<std::string> lines;

private:
    OutboundReceiver& receiver_;
};

// Buffers moves as the X11 backend does: batched, a move stays buffered; unbatched, it goes
// out with everything buffered before it; flush_writes() writes what is buffered.
class BufferingBackend final : public test::RecordingBackend {
public:
    explicit BufferingBackend(Record& record) : record_(record) {}
    InjectStatus inject_mouse_move(const DisplayInfo&, double seq, double, ModMask) override {
        buffered_.push_back(static_cast<int>(seq));
        if (!batch_) write();
        return InjectStatus::Ok;
    }
    void batch_writes(bool on) override { batch_ = on; }
    void flush_writes() override {
        if (!buffered_.empty()) write();
    }

private:
    void write() {
        record_.look_at_replies();
        std::string line = "write";
        for (const int seq : buffered_) line += " " + std::to_string(seq);
        record_.lines.push_back(line);
        buffered_.clear();
    }
    Record& record_;
    bool batch_ = false;
    std::vector<int> buffered_;
};

// What the server does with one input, as the batch sees it. A request's handling is one move
// and one reply with its number.
struct Step {
    enum Kind { Move, Text, FrameError, Stop } kind;
    bool next_buffered = false;
};

class RequestBatchTest : public ::testing::Test {
protected:
    RequestBatchTest() {
        auto [s, r] = make_outbound_channel();
        sender_ = std::move(s);
        receiver_ = std::move(r);
    }

    std::vector<std::string> run(const std::vector<Step>& steps) {
        RequestBatch batch(holder_, sender_);
        std::uint32_t seq = 0;
        for (const Step& step : steps) {
            if (step.kind == Step::FrameError || step.kind == Step::Stop) {
                batch.end();
                if (step.kind == Step::FrameError)
                    sender_.send(outbound::Error{"protocol_error", "x"});
                record_.look_at_replies();
                break;
            }
            ++seq;
            const Inbound message = step.kind == Step::Text ? Inbound(inbound::Text{seq, "a"})
                                                            : Inbound(inbound::MouseMove{seq});
            batch.begin(message, step.next_buffered);
            holder_.run(
                [&](InputBackend& b) { (void)b.inject_mouse_move(DisplayInfo{}, seq, 0, 0); });
            sender_.send(outbound::InjectStatus{seq, InjectStatus::Ok});
            batch.finish();
            record_.look_at_replies();
        }
        return record_.lines;
    }

    OutboundSender sender_;
    OutboundReceiver receiver_;
    Record record_{receiver_};
    BackendHolder holder_{std::make_unique<BufferingBackend>(record_)};
};

const Step MORE{Step::Move, true};
const Step LAST{Step::Move, false};

TEST_F(RequestBatchTest, ALoneRequestWritesItsMoveAndIsAnsweredAtOnce) {
    EXPECT_EQ(run({LAST, LAST}),
              (std::vector<std::string>{"write 1", "reply 1", "write 2", "reply 2"}));
}

// However a batch ends, its moves go to the system before any of its replies reach the host.
TEST_F(RequestBatchTest, EveryEndOfABurstWritesItsMovesBeforeItsReplies) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> record;
    } cases[] = {
        {"the last request of the burst",
         {MORE, MORE, LAST},
         {"write 1 2 3", "reply 1", "reply 2", "reply 3"}},
        {"a text",
         {MORE, MORE, {Step::Text, true}},
         {"write 1 2", "reply 1", "reply 2", "write 3", "reply 3"}},
        {"a frame error",
         {MORE, MORE, {Step::FrameError}},
         {"write 1 2", "reply 1", "reply 2", "protocol error"}},
        {"a stop", {MORE, MORE, {Step::Stop}}, {"write 1 2", "reply 1", "reply 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record_.lines.clear();
        EXPECT_EQ(run(c.steps), c.record);
    }
}

TEST_F(RequestBatchTest, ABatchEndsAfterItsLimit) {
    std::vector<Step> steps(RequestBatch::MAX_BATCH + 1, MORE);
    steps.back() = LAST;
    std::vector<std::string> want;
    std::string first = "write";
    for (int seq = 1; seq <= RequestBatch::MAX_BATCH; ++seq) first += " " + std::to_string(seq);
    want.push_back(first);
    for (int seq = 1; seq <= RequestBatch::MAX_BATCH; ++seq)
        want.push_back("reply " + std::to_string(seq));
    want.push_back("write " + std::to_string(RequestBatch::MAX_BATCH + 1));
    want.push_back("reply " + std::to_string(RequestBatch::MAX_BATCH + 1));
    EXPECT_EQ(run(steps), want);
}

}  // namespace
}  // namespace zv
