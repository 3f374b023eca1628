// Requests that post many events (text, state_sync) go slice by slice with the backend let go
// of in between: a session revoked meanwhile by the watchdog (release hotkey, heartbeat
// time-out) stops the rest of the request, which answers invalid_session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "service/app.h"
#include "service/handler.h"
#include "service/hotkey.h"
#include "service/outbound_channel.h"
#include "service/watchdog.h"
#include "support/recording_backend.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

const Instant T0 = Instant{} + 1000s;
const DisplayInfo MAIN{1, Rect{0, 0, 1440, 900}, 2.0};
constexpr std::size_t SLICES = 10;

// A recording backend whose text and state_sync take SLICES slices; `on_slice` runs after
// each slice is posted, inside the backend turn.
class SlicedBackend : public test::RecordingBackend {
public:
    std::atomic<std::size_t> posted{0};
    std::function<void(std::size_t)> on_slice;

    std::unique_ptr<Injection> start_text(const std::string&) override {
        return std::make_unique<Slices>(*this);
    }
    std::unique_ptr<Injection> start_sync_state(const std::vector<Key>&, ModMask) override {
        return std::make_unique<Slices>(*this);
    }

private:
    class Slices final : public Injection {
    public:
        explicit Slices(SlicedBackend& backend) : backend_(backend) {}
        bool post_slice() override {
            const std::size_t n = ++backend_.posted;
            if (backend_.on_slice) backend_.on_slice(n);
            return n < SLICES;
        }
        InjectStatus status() const override { return InjectStatus::Ok; }

    private:
        SlicedBackend& backend_;
    };
};

struct Case {
    const char* name;
    bool text;    // text, else state_sync
    bool hotkey;  // the release hotkey, else the heartbeat time-out
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SlicedInputTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        auto sliced = std::make_unique<SlicedBackend>();
        backend = sliced.get();
        backend->set_displays({MAIN});
        auto [sender, r] = make_outbound_channel();
        receiver = std::move(r);
        app = make_app(std::move(sender), std::move(sliced), {MAIN});
        handle(inbound::SessionStart{1, "s", "tok", MAIN.id, true}, *app, T0);
        ASSERT_TRUE(app->gate.active());
        (void)replies();
        backend->forget_calls();
    }
    void TearDown() override { app->hotkey->clear(); }

    void send_long_request(Instant now) {
        if (GetParam().text) {
            handle(inbound::Text{7, std::string(100000, 'x')}, *app, now);
        } else {
            handle(inbound::StateSync{7, std::vector<Key>(100000, Key::A), 0}, *app, now);
        }
    }

    std::vector<Outbound> replies() {
        std::vector<Outbound> out;
        Outbound m;
        while (receiver.recv_until(SteadyClock::now() - 1s, m) == RecvStatus::Message) {
            out.push_back(std::move(m));
        }
        return out;
    }

    SlicedBackend* backend = nullptr;
    OutboundReceiver receiver;
    std::shared_ptr<App> app;
};

TEST_P(SlicedInputTest, EverySliceIsPostedAndHandlingCountsAsActivity) {
    send_long_request(T0 + 1s);
    EXPECT_EQ(backend->posted.load(), SLICES);
    const auto calls = backend->calls();
    // Between two slices the held buttons' instants are refreshed: posting is not silence.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "note_activity"),
              static_cast<std::ptrdiff_t>(SLICES - 1));
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<outbound::InjectStatus>(sent[0]),
              (outbound::InjectStatus{7, InjectStatus::Ok}));
}

TEST_P(SlicedInputTest, RevocationMidRequestStopsTheRest) {
    const bool hotkey = GetParam().hotkey;
    // The watchdog's cycle comes while slice 3 is being posted: the release hotkey was pressed,
    // or the last heartbeat (T0) is more than 30 s old by the watchdog's clock.
    std::thread watchdog;
    backend->on_slice = [&](std::size_t n) {
        if (n != 3) return;
        if (hotkey) app->hotkey->raise();
        watchdog = std::thread([&] { watchdog_cycle(*app, 1, hotkey ? T0 + 1s : T0 + 31s); });
        // It clears the gate first, then waits for the backend, which this slice holds.
        for (int i = 0; i < 5000 && app->gate.active(); ++i) std::this_thread::sleep_for(1ms);
    };
    send_long_request(T0 + 1s);
    watchdog.join();

    EXPECT_EQ(backend->posted.load(), 3u);
    EXPECT_FALSE(app->gate.active());
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 2u);
    // The two threads' messages may come in either order.
    const outbound::InjectStatus refused{7, InjectStatus::InvalidSession};
    const outbound::SessionRevoked revoked{hotkey ? "hotkey" : "heartbeat_timeout"};
    EXPECT_TRUE((std::holds_alternative<outbound::InjectStatus>(sent[0]) &&
                 std::get<outbound::InjectStatus>(sent[0]) == refused &&
                 std::get<outbound::SessionRevoked>(sent[1]) == revoked) ||
                (std::holds_alternative<outbound::SessionRevoked>(sent[0]) &&
                 std::get<outbound::SessionRevoked>(sent[0]) == revoked &&
                 std::get<outbound::InjectStatus>(sent[1]) == refused));
    const auto calls = backend->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_lock off"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "reset_input_state"), calls.end());
}

// After the end of the host's input a long request goes on for INPUT_END_GRACE, so that a host
// that sends its last requests and closes at once has them answered; after a stop it ends at
// once. The times are given, not slept through.
TEST(InputEnd, ALongRequestStopsAtOnceAfterAStopAndAfterTheGraceAfterTheEndOfInput) {
    auto [sender, receiver] = make_outbound_channel();
    const Instant end = SteadyClock::now();
    const struct {
        const char* name;
        bool ended;
        bool stop;
        Duration since;
        bool cut;
    } cases[] = {
        {"running input", false, false, Duration{0}, false},
        {"just ended", true, false, Duration{0}, false},
        {"ended within the grace", true, false, INPUT_END_GRACE - 1ms, false},
        {"ended a grace ago", true, false, INPUT_END_GRACE, true},
        {"stopped", true, true, Duration{0}, true},
    };
    for (const auto& c : cases) {
        auto app = make_app(sender, std::make_unique<SlicedBackend>(), {MAIN});
        if (c.ended) app->end_input(c.stop, end);
        EXPECT_EQ(app->input_cut(end + c.since), c.cut) << c.name;
    }
    // The first end counts: a later one does not move it.
    auto app = make_app(sender, std::make_unique<SlicedBackend>(), {MAIN});
    app->end_input(false, end);
    app->end_input(false, end + 10s);
    EXPECT_TRUE(app->input_cut(end + INPUT_END_GRACE));
}

INSTANTIATE_TEST_SUITE_P(LongRequests, SlicedInputTest,
                         ::testing::Values(Case{"TextHotkey", true, true},
                                           Case{"TextTimeout", true, false},
                                           Case{"StateSyncHotkey", false, true},
                                           Case{"StateSyncTimeout", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv
