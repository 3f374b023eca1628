// A stop signal or the end of the host's input during a long text ends the text at its next
// slice, releases what the helper holds, and ends the service; the read-ahead meanwhile holds
// no more than its budget, whatever the requests carry.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "process/inbound_reader.h"
#include "process/server.h"
#include "support/pipe.h"
#include "support/recording_backend.h"

namespace zv {
namespace {

using test::frame;
using test::Pipe;

using namespace std::chrono_literals;

// A text of a million slices of about 5 ms each; counts the slices posted.
class EndlessText final : public test::RecordingBackend {
public:
    std::unique_ptr<Injection> start_text(const std::string&) override {
        return std::make_unique<Slices>(*this);
    }
    std::atomic<int> posted{0};

private:
    class Slices final : public Injection {
    public:
        explicit Slices(EndlessText& owner) : owner_(owner) {}
        bool post_slice() override {
            std::this_thread::sleep_for(5ms);
            return owner_.posted.fetch_add(1) + 1 < 1'000'000;
        }
        InjectStatus status() const override { return InjectStatus::Ok; }

    private:
        EndlessText& owner_;
    };
};

enum class End { StopSignal, InputClosed };

class TextStop : public ::testing::TestWithParam<End> {};

TEST_P(TextStop, EndsTheTextAtItsNextSliceAndTheServiceWithinTwoSeconds) {
    Pipe in, out, stop;
    EndlessText backend;
    backend.set_displays({DisplayInfo{1, Rect{0, 0, 1440, 900}, 2.0}});
    ServerOptions options;
    options.input_fd = in.read;
    options.output_fd = out.write;
    options.stop_fd = stop.read;
    options.start_watchdog = false;
    std::thread drain([&] {
        char buffer[4096];
        while (::read(out.read, buffer, sizeof buffer) > 0) {
        }
    });
    std::promise<int> status;
    std::thread server([&] {
        status.set_value(run_server(
            [&](std::shared_ptr<HotkeyFlag>) {
                struct Borrowed final : public InputBackend {
                    explicit Borrowed(EndlessText& b) : b(b) {}
                    bool permission_ok() override { return b.permission_ok(); }
                    std::vector<DisplayInfo> list_displays() override { return b.list_displays(); }
                    void set_lock(bool on) override { b.set_lock(on); }
                    InjectStatus inject_mouse_move(const DisplayInfo& d, double x, double y,
                                                   ModMask m) override {
                        return b.inject_mouse_move(d, x, y, m);
                    }
                    InjectStatus inject_mouse_button(const DisplayInfo& d, MouseButton k, bool down,
                                                     double x, double y, ModMask m) override {
                        return b.inject_mouse_button(d, k, down, x, y, m);
                    }
                    InjectStatus inject_wheel(const DisplayInfo& d, WheelDirection w,
                                              std::int32_t n, double x, double y,
                                              ModMask m) override {
                        return b.inject_wheel(d, w, n, x, y, m);
                    }
                    InjectStatus inject_key(Key k, bool down, ModMask m) override {
                        return b.inject_key(k, down, m);
                    }
                    std::unique_ptr<Injection> start_text(const std::string& t) override {
                        return b.start_text(t);
                    }
                    std::unique_ptr<Injection> start_sync_state(const std::vector<Key>& k,
                                                                ModMask m) override {
                        return b.start_sync_state(k, m);
                    }
                    void reset_input_state() override { b.reset_input_state(); }
                    void note_activity() override { b.note_activity(); }
                    std::size_t release_stuck_buttons(Duration d) override {
                        return b.release_stuck_buttons(d);
                    }
                    std::optional<std::string> selftest_mouse_move() override {
                        return b.selftest_mouse_move();
                    }
                    EndlessText& b;
                };
                return std::make_unique<Borrowed>(backend);
            },
            options));
        out.close_write();
    });
    in.put(
        frame(R"({"type":"session_start","seq":1,"session_id":"s","token":"tok","display_id":1})"));
    in.put(frame(R"({"type":"text","seq":2,"chars":"a long text"})"));
    // A stop wins over a text read ahead behind it.
    if (GetParam() == End::StopSignal) in.put(frame(R"({"type":"text","seq":3,"chars":"more"})"));
    while (backend.posted.load() < 5) std::this_thread::sleep_for(1ms);
    if (GetParam() == End::StopSignal) {
        const char sig = SIGTERM;
        ASSERT_EQ(::write(stop.write, &sig, 1), 1);
    } else {
        in.close_write();
    }
    const int at_end = backend.posted.load();
    auto done = status.get_future();
    const bool ended = done.wait_for(2s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still typing " << backend.posted.load() - at_end << " slices later";
    if (!ended) {
        const char sig = SIGTERM;
        (void)!::write(stop.write, &sig, 1);
        in.close_write();
    }
    server.join();
    drain.join();
    // After a stop: the slice under way when it came, and those begun before the reading
    // thread saw it, a few on a loaded machine, where that thread may wait tens of
    // milliseconds for a core and a slice takes 5 ms. A text that ignored the stop would have
    // posted some 400 in the two seconds waited above. After the end of input the text goes
    // on for INPUT_END_GRACE first, so only the end within two seconds tells there.
    if (GetParam() == End::StopSignal) {
        EXPECT_LE(backend.posted.load() - at_end, 100);
    }
    const auto calls = backend.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "reset_input_state"), calls.end());
}

INSTANTIATE_TEST_SUITE_P(Ends, TextStop, ::testing::Values(End::StopSignal, End::InputClosed),
                         [](const auto& info) {
                             return info.param == End::StopSignal ? "StopSignal" : "InputClosed";
                         });

// 400 heartbeats with 100,000-character tokens while a long request is handled: the read-ahead
// stops reading at its budget, tokens counted.
TEST(ReadAheadBudget, CountsTheStringsInsideEveryRequest) {
    Pipe in, stop;
    StoppableSource source(in.read, stop.read);
    std::atomic<int> arrived{0};
    InboundReader reader(
        source, [] { return SteadyClock::now(); },
        [&](const Inbound&, Instant) { arrived.fetch_add(1); });
    reader.read_ahead(true);
    const std::string token(100'000, 't');
    const std::string beat =
        frame(R"({"type":"session_heartbeat","seq":1,"token":")" + token + "\"}");
    std::thread feed([&] {
        for (int i = 0; i < 400; ++i) in.put(beat);
    });
    const int budget = static_cast<int>(InboundReader::MAX_AHEAD_BYTES / token.size()) + 2;
    // Watched for a second: the reader takes in no more than its budget.
    const auto end = SteadyClock::now() + 1s;
    while (SteadyClock::now() < end && arrived.load() <= budget) std::this_thread::sleep_for(5ms);
    EXPECT_LE(arrived.load(), budget);
    // Taking the requests lets the rest in.
    for (int i = 0; i < 400; ++i) (void)reader.next();
    EXPECT_EQ(arrived.load(), 400);
    feed.join();
    in.close_write();
    EXPECT_TRUE(std::holds_alternative<EndOfStream>(reader.next().result));
}

}  // namespace
}  // namespace zv
