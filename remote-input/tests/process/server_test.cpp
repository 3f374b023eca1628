#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/server.h"
#include "service/app.h"
#include "service/watchdog.h"
#include "support/pipe.h"
#include "support/recording_backend.h"

namespace zv {
namespace {

using test::frame;
using test::Pipe;

// Hands every call on to a backend the test owns, so the record outlives the server's App.
class Forwarder : public InputBackend {
public:
    explicit Forwarder(InputBackend& target) : target_(target) {}
    bool permission_ok() override { return target_.permission_ok(); }
    std::vector<DisplayInfo> list_displays() override { return target_.list_displays(); }
    void set_lock(bool on) override { target_.set_lock(on); }
    InjectStatus inject_mouse_move(const DisplayInfo& d, double x, double y, ModMask m) override {
        return target_.inject_mouse_move(d, x, y, m);
    }
    InjectStatus inject_mouse_button(const DisplayInfo& d, MouseButton b, bool down, double x,
                                     double y, ModMask m) override {
        return target_.inject_mouse_button(d, b, down, x, y, m);
    }
    InjectStatus inject_wheel(const DisplayInfo& d, WheelDirection w, std::int32_t n, double x,
                              double y, ModMask m) override {
        return target_.inject_wheel(d, w, n, x, y, m);
    }
    InjectStatus inject_key(Key k, bool down, ModMask m) override {
        return target_.inject_key(k, down, m);
    }
    std::unique_ptr<Injection> start_text(const std::string& t) override {
        return target_.start_text(t);
    }
    std::unique_ptr<Injection> start_sync_state(const std::vector<Key>& k, ModMask m) override {
        return target_.start_sync_state(k, m);
    }
    void reset_input_state() override { target_.reset_input_state(); }
    void note_activity() override { target_.note_activity(); }
    std::size_t release_stuck_buttons(Duration d) override {
        return target_.release_stuck_buttons(d);
    }
    std::optional<std::string> selftest_mouse_move() override {
        return target_.selftest_mouse_move();
    }
    void watch_lock() override { target_.watch_lock(); }
    std::optional<std::string> lock_warning() override { return target_.lock_warning(); }
    void batch_writes(bool on) override { target_.batch_writes(on); }
    void flush_writes() override { target_.flush_writes(); }

private:
    InputBackend& target_;
};

// Writes pointer moves to the "system" as the X11 backend does: batched, a move stays buffered;
// unbatched, it goes out with everything buffered before it; flush_writes() writes what is
// buffered. Counts the writes and the moves written.
class WriteCounter final : public test::RecordingBackend {
public:
    InjectStatus inject_mouse_move(const DisplayInfo&, double, double, ModMask) override {
        std::lock_guard guard(lock_);
        ++buffered_;
        if (!batch_) write();
        return InjectStatus::Ok;
    }
    void batch_writes(bool on) override {
        std::lock_guard guard(lock_);
        batch_ = on;
    }
    void flush_writes() override {
        std::lock_guard guard(lock_);
        if (buffered_ > 0) write();
    }
    int writes() const {
        std::lock_guard guard(lock_);
        return writes_;
    }
    int written() const {
        std::lock_guard guard(lock_);
        return written_;
    }

private:
    void write() {
        ++writes_;
        written_ += buffered_;
        buffered_ = 0;
    }
    mutable std::mutex lock_;
    bool batch_ = false;
    int buffered_ = 0;
    int writes_ = 0;
    int written_ = 0;
};

std::vector<std::string> frames_of(std::string bytes) {
    std::vector<std::string> out;
    while (bytes.size() >= 4) {
        const auto b = [&](int i) { return std::uint32_t(static_cast<unsigned char>(bytes[i])); };
        const std::uint32_t n = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
        if (bytes.size() < 4 + n) break;
        out.push_back(bytes.substr(4, n));
        bytes.erase(0, 4 + n);
    }
    EXPECT_TRUE(bytes.empty()) << "partial frame left over";
    return out;
}

const std::string HELLO =
    R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"macos"})";
const std::string HELLO_OK =
    R"({"type":"hello_ok","proto":1,"helper_version":"0.1.0","platform":"macos","permission":{"accessibility":true}})";
const std::string KEY_DOWN = R"({"type":"key_down","seq":2,"key":"a","mods":0})";
const std::string NO_SESSION = R"({"type":"inject_status","seq":2,"status":"invalid_session"})";

// Runs the server over pipes with a recording backend and no watchdog; the output is collected
// on a thread so the server never blocks on a full pipe.
class ServerTest : public ::testing::Test {
protected:
    // With `collect` false nobody reads the output until collect(): the pipe fills up and the
    // replies after it wait in the channel.
    void start(bool collect_now = true, ServerOptions options = {},
               BackendFactory make_backend = nullptr) {
        options.input_fd = in_.read;
        options.output_fd = out_.write;
        options.stop_fd = stop_.read;
        options.start_watchdog = false;
        if (!make_backend) make_backend = factory();
        if (collect_now) collect();
        server_ = std::thread([this, options, make_backend] {
            status_ = run_server(make_backend, options);
            out_.close_write();
        });
    }
    void collect() {
        collector_ = std::thread([this] { output_ = out_.drain(); });
    }
    void finish() {
        server_.join();
        collector_.join();
    }
    // Waits (up to 10 s) until the backend has seen `call` `times` times.
    bool handled(const std::string& call, long times = 1) const {
        for (int i = 0; i < 10000; ++i) {
            const auto calls = backend_.calls();
            if (std::count(calls.begin(), calls.end(), call) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    BackendFactory factory() {
        return
            [this](std::shared_ptr<HotkeyFlag>) { return std::make_unique<Forwarder>(backend_); };
    }
    // The backend calls made after the start-up display listing.
    std::vector<std::string> calls_after_start() const {
        auto calls = backend_.calls();
        EXPECT_FALSE(calls.empty());
        if (!calls.empty()) {
            EXPECT_EQ(calls.front(), "list_displays");
            calls.erase(calls.begin());
        }
        return calls;
    }

    Pipe in_, out_, stop_;
    test::RecordingBackend backend_;
    std::thread server_, collector_;
    std::string output_;
    int status_ = -1;
};

const std::vector<std::string> RELEASE = {"set_lock off", "reset_input_state"};

TEST_F(ServerTest, InputClosedAtStartWritesNothingAndReleasesOnce) {
    in_.close_write();
    start();
    finish();
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(output_, "");
    EXPECT_EQ(calls_after_start(), RELEASE);
}

TEST_F(ServerTest, RepliesInOrderThenTheProtocolErrorForAnOverlongFrame) {
    start();
    in_.put(frame(HELLO) + frame(KEY_DOWN) + std::string("\x00\x10\x00\x01", 4));
    finish();
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(
        frames_of(output_),
        (std::vector<std::string>{
            HELLO_OK, NO_SESSION,
            R"({"type":"error","code":"protocol_error","message":"frame too large: 1048577 bytes"})"}));
    // Activity is noted before and after every message is handled (handling time is not the
    // host's silence); the release comes once, at the end.
    std::vector<std::string> want{"note_activity", "permission_ok", "note_activity",
                                  "note_activity", "note_activity"};
    want.insert(want.end(), RELEASE.begin(), RELEASE.end());
    EXPECT_EQ(calls_after_start(), want);
}

TEST_F(ServerTest, TruncatedHeaderIsAProtocolError) {
    start();
    in_.put(frame(HELLO) + std::string("\x00\x00", 2));
    in_.close_write();
    finish();
    EXPECT_EQ(
        frames_of(output_),
        (std::vector<std::string>{
            HELLO_OK,
            R"({"type":"error","code":"protocol_error","message":"truncated frame header"})"}));
}

TEST_F(ServerTest, StopRequestEndsInOrderWithoutAProtocolError) {
    start();
    // A request is answered, then the stop arrives while a frame is half read.
    in_.put(frame(HELLO));
    EXPECT_TRUE(handled("permission_ok"));
    in_.put(std::string("\x00\x00", 2));
    const char sig = SIGTERM;
    ASSERT_EQ(::write(stop_.write, &sig, 1), 1);
    finish();
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(frames_of(output_), std::vector<std::string>{HELLO_OK});
    std::vector<std::string> want{"note_activity", "permission_ok", "note_activity"};
    want.insert(want.end(), RELEASE.begin(), RELEASE.end());
    EXPECT_EQ(calls_after_start(), want);
}

TEST_F(ServerTest, RepliesStillQueuedAtAStopAreAllWritten) {
    constexpr int COUNT = 2000;  // far more replies than the output pipe holds
    start(false);
    std::thread feed([this] {
        for (int i = 0; i < COUNT; ++i) in_.put(frame(HELLO));
    });
    EXPECT_TRUE(handled("permission_ok", COUNT));
    const char sig = SIGTERM;
    ASSERT_EQ(::write(stop_.write, &sig, 1), 1);
    feed.join();
    collect();
    finish();
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(frames_of(output_), std::vector<std::string>(COUNT, HELLO_OK));
}

TEST_F(ServerTest, StopWinsOverInputAlreadyWaiting) {
    const char sig = SIGHUP;
    ASSERT_EQ(::write(stop_.write, &sig, 1), 1);
    in_.put(frame(HELLO));
    start();
    finish();
    EXPECT_EQ(output_, "");
    EXPECT_EQ(calls_after_start(), RELEASE);
}

TEST_F(ServerTest, KeepsServingAfterTheHostClosedItsOutput) {
    out_.close_read();
    ServerOptions options;
    options.input_fd = in_.read;
    options.output_fd = out_.write;
    options.start_watchdog = false;
    std::string input;
    for (int i = 0; i < 50; ++i) input += frame(HELLO);
    in_.put(input);
    in_.close_write();
    EXPECT_EQ(run_server(factory(), options), 0);
    const auto calls = backend_.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "permission_ok"), 50);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), RELEASE);
}

// A text whose every slice waits until the test lets it go: a backend as slow as X11 is with a
// long text, without the seconds.
class SlowText final : public Forwarder {
public:
    explicit SlowText(InputBackend& target) : Forwarder(target) {}

    void let_slices_go(int count) {
        {
            std::lock_guard guard(lock_);
            permits_ += count;
        }
        changed_.notify_all();
    }
    bool posting() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return waiting_; });
    }
    // Waits until the text has posted its last slice.
    bool finished() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return finished_; });
    }
    std::unique_ptr<Injection> start_text(const std::string&) override {
        return std::make_unique<Slices>(*this);
    }

private:
    class Slices final : public Injection {
    public:
        explicit Slices(SlowText& owner) : owner_(owner) {}
        bool post_slice() override {
            std::unique_lock guard(owner_.lock_);
            owner_.waiting_ = true;
            owner_.changed_.notify_all();
            owner_.changed_.wait(guard, [&] { return owner_.permits_ > 0; });
            --owner_.permits_;
            const bool more = ++posted_ < SLICES;
            if (!more) {
                owner_.finished_ = true;
                owner_.changed_.notify_all();
            }
            return more;
        }
        InjectStatus status() const override { return InjectStatus::Ok; }

    private:
        SlowText& owner_;
        int posted_ = 0;
    };

    static constexpr int SLICES = 100000;
    std::mutex lock_;
    std::condition_variable changed_;
    int permits_ = 0;
    bool waiting_ = false;
    bool finished_ = false;
};

// The host sends a heartbeat every 5 s while the helper spends 40 s on one text: every heartbeat
// counts when it arrives, and the watchdog, running between two slices, never revokes the
// session, though the heartbeats are handled only after the text.
TEST_F(ServerTest, HeartbeatsCountWhenTheyArriveWhileALongTextIsPosting) {
    using namespace std::chrono_literals;
    const Instant t0 = SteadyClock::now();
    std::atomic<std::int64_t> elapsed_ns{0};
    ServerOptions options;
    options.clock = [&] { return t0 + Duration(elapsed_ns.load()); };
    std::promise<std::shared_ptr<App>> started;
    options.on_started = [&](const std::shared_ptr<App>& app) { started.set_value(app); };
    backend_.set_displays({DisplayInfo{1, Rect{0, 0, 1440, 900}, 2.0}});
    SlowText* slow = nullptr;
    start(true, options, [&](std::shared_ptr<HotkeyFlag>) {
        auto backend = std::make_unique<SlowText>(backend_);
        slow = backend.get();
        return backend;
    });
    const std::shared_ptr<App> app = started.get_future().get();

    in_.put(
        frame(R"({"type":"session_start","seq":1,"session_id":"s","token":"tok","display_id":1})"));
    in_.put(frame(R"({"type":"text","seq":2,"chars":"a long text"})"));
    ASSERT_TRUE(slow->posting());
    const std::string heartbeat = frame(R"({"type":"session_heartbeat","seq":3,"token":"tok"})");
    for (int k = 1; k <= 8; ++k) {
        const Instant now = t0 + k * 5s;
        elapsed_ns.store(Duration(k * 5s).count());
        in_.put(heartbeat);
        bool counted = false;
        for (int i = 0; i < 10000 && !counted; ++i) {
            counted = !app->gate.expired(now, Duration::zero());
            if (!counted) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(counted) << "heartbeat " << k << " waits unread behind the text";
        // The watchdog takes the backend between two slices (its session check comes first);
        // slices are let go until it has had its turn.
        std::atomic<bool> cycled{false};
        std::thread cycle([&] {
            watchdog_cycle(*app, static_cast<std::uint64_t>(k), now);
            cycled.store(true);
        });
        while (!cycled.load()) {
            slow->let_slices_go(1);
            std::this_thread::sleep_for(5ms);
        }
        cycle.join();
        if (!counted || !app->gate.active()) break;
    }
    EXPECT_TRUE(app->gate.active().has_value()) << "revoked for the helper's own slowness";
    // One with a wrong token is answered in its turn, after the text's status.
    in_.put(frame(R"({"type":"session_heartbeat","seq":4,"token":"other"})"));
    slow->let_slices_go(1 << 30);
    // The end of input would stop the text at its next slice.
    ASSERT_TRUE(slow->finished());
    in_.close_write();
    finish();
    const std::vector<std::string> frames = frames_of(output_);
    ASSERT_EQ(frames.size(), 3u) << output_;
    EXPECT_EQ(frames[0].substr(0, 30), R"({"type":"session_started","seq)");
    EXPECT_EQ(frames[1], R"({"type":"inject_status","seq":2,"status":"ok"})");
    EXPECT_EQ(frames[2],
              R"({"type":"error","code":"invalid_token","message":"heartbeat token mismatch"})");
}

// Requests already waiting behind each other go to the system in few writes; still, every reply
// reaches the host only once its move was written, and a lone move is written without waiting
// for more input (the input stays open).
class BatchTest : public ServerTest {
protected:
    void start_counting() {
        counter_.set_displays({DisplayInfo{1, Rect{0, 0, 1440, 900}, 2.0}});
        start(false, {}, [this](std::shared_ptr<HotkeyFlag>) {
            return std::make_unique<Forwarder>(counter_);
        });
    }
    // Reads frames one at a time; for every inject_status the moves written so far must
    // include the one it answers (seq n answers move n-1, after the session start).
    void read_replies(int count) {
        std::string pending;
        int seen = 0;
        char buf[256];
        while (seen < count) {
            const ssize_t n = ::read(out_.read, buf, sizeof buf);
            ASSERT_GT(n, 0);
            pending.append(buf, static_cast<std::size_t>(n));
            while (pending.size() >= 4) {
                const auto b = [&](int i) {
                    return std::uint32_t(static_cast<unsigned char>(pending[i]));
                };
                const std::uint32_t len = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
                if (pending.size() < 4 + len) break;
                const std::string body = pending.substr(4, len);
                pending.erase(0, 4 + len);
                ++seen;
                const auto at = body.find(R"("seq":)");
                if (body.find("inject_status") == std::string::npos || at == std::string::npos)
                    continue;
                EXPECT_NE(body.find(R"("status":"ok")"), std::string::npos) << body;
                const int seq = std::stoi(body.substr(at + 6));
                EXPECT_GE(counter_.written(), seq - 1) << "reply before its move was written";
            }
        }
    }
    static std::string move(int seq) {
        return frame(R"({"type":"mouse_move","seq":)" + std::to_string(seq) +
                     R"(,"x":0.5,"y":0.5,"mods":0})");
    }
    const std::string session_start_ = frame(
        R"({"type":"session_start","seq":1,"session_id":"s","token":"t","display_id":1,"lock_input":false})");
    WriteCounter counter_;
};

TEST_F(BatchTest, ABurstGoesOutInFewWritesAndNoReplyBeforeItsMove) {
    constexpr int MOVES = 300;
    std::string burst = session_start_;
    for (int i = 0; i < MOVES; ++i) burst += move(i + 2);
    in_.put(burst);  // all of it waits in the pipe before the server starts
    start_counting();
    read_replies(MOVES + 1);
    EXPECT_EQ(counter_.written(), MOVES);
    // At most 64 requests to a batch (one write each), not one write per move.
    EXPECT_GE(counter_.writes(), (MOVES + 63) / 64);
    EXPECT_LE(counter_.writes(), 3 * MOVES / 64);
    in_.close_write();
    collect();
    finish();
}

TEST_F(BatchTest, ALoneMoveIsWrittenWithoutMoreInput) {
    start_counting();
    in_.put(session_start_);
    read_replies(1);
    for (int i = 0; i < 3; ++i) {
        in_.put(move(i + 2));
        read_replies(1);
        EXPECT_EQ(counter_.written(), i + 1);
        EXPECT_EQ(counter_.writes(), i + 1);
    }
    in_.close_write();
    collect();
    finish();
}

}  // namespace
}  // namespace zv
