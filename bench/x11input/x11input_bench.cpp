// What a user of the X11 backend feels, beside baselines from the same run on a private Xvfb:
//  - latency from a request written to the helper's stdin to the application receiving the
//    event, beside the floor (the same XTest call made directly) and the pipe round trip of the
//    echo child (a frame out and a reply back, nothing handled);
//  - text throughput, exact, for ASCII, mixed and distinct CJK text, beside `xdotool type
//    --delay 0` and the floor: a bare XTest client making the same key events and keymap
//    changes, with the round trip and the settle between rounds that exactness for the slowest
//    reader needs (and, for information, the same without those waits).
//  - with the host benchmark given, the host's figures (CPU at paced rates, round trips,
//    pipelined throughput) of the helper on this server beside the echo child.
// Usage: x11input-bench <zv-remote-input> <remote-input-echo-baseline> [<host bench> requests]
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/x11/text_keyboard.h"
#include "child_process.h"
#include "local_user.h"
#include "recorder.h"
#include "xvfb.h"
#include "report.h"
#include "test_support/utf8.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zv::e2e::Child;
using zv::e2e::Millis;
using zv::test::utf8_of;
using zv::x11test::Event;
using zv::x11test::Recorder;

const int SAMPLES = std::getenv("ZV_SAMPLES") ? std::atoi(std::getenv("ZV_SAMPLES")) : 2000;
constexpr Millis WAIT{10000};

struct Stats {
    double median_us = 0;
    double p99_us = 0;
};

Stats stats_of(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

std::size_t moves(const std::vector<Event>& events) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Kind::Move; }));
}

// Waits for the n-th motion event and returns when the application read it.
std::optional<Clock::time_point> nth_move(Recorder& recorder, std::size_t n) {
    std::optional<Clock::time_point> at;
    recorder.wait_for(
        [&](const std::vector<Event>& events) {
            if (moves(events) < n) return false;
            for (auto it = events.rbegin(); it != events.rend(); ++it) {
                if (it->kind == Event::Kind::Move) {
                    at = it->at;
                    break;
                }
            }
            return true;
        },
        WAIT);
    return at;
}

Stats floor_latency(Recorder& recorder, const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    std::vector<double> us;
    recorder.clear();
    for (int i = 0; i < SAMPLES; ++i) {
        const auto t0 = Clock::now();
        XTestFakeMotionEvent(d, -1, 100 + (i % 2), 100, CurrentTime);
        XFlush(d);
        const auto at = nth_move(recorder, static_cast<std::size_t>(i) + 1);
        if (!at) break;
        us.push_back(std::chrono::duration<double, std::micro>(*at - t0).count());
    }
    XCloseDisplay(d);
    return stats_of(us);
}

// The X server's own limit for the host benchmark's pipelined run: the XTest requests of its
// mix (two moves, a key press and its release, each key's auto-repeat off while it is held, as
// the helper does) made directly, 64 to a write, nothing decoded or answered. Requests/s.
double x_server_floor(const std::string& display, int requests) {
    Display* d = XOpenDisplay(display.c_str());
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    const int width = DisplayWidth(d, DefaultScreen(d));
    const auto repeat = [&](bool on) {
        XKeyboardControl control{};
        control.key = a;
        control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
    };
    const auto t0 = Clock::now();
    for (int i = 0; i < requests; ++i) {
        switch (i % 4) {
            case 0:
            case 1:
                XTestFakeMotionEvent(d, -1, (i % 1000) * width / 1000, 100, CurrentTime);
                break;
            case 2:
                repeat(false);
                XTestFakeKeyEvent(d, a, True, CurrentTime);
                break;
            default:
                XTestFakeKeyEvent(d, a, False, CurrentTime);
                repeat(true);
        }
        if (i % 64 == 63) XFlush(d);
    }
    XSync(d, False);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    XCloseDisplay(d);
    return requests / seconds;
}

// The helper's pipelined figure in the host benchmark's table; 0 when it is not there.
double pipelined_helper(const std::string& table) {
    const std::string label = "pipelined  helper";
    const auto at = table.find(label);
    return at == std::string::npos ? 0 : std::strtod(table.c_str() + at + label.size(), nullptr);
}

std::unique_ptr<Child> spawn(const std::string& path, const std::string& display) {
    zv::e2e::SpawnOptions options;
    options.env = {{"ZV_PLATFORM", "x11"}, {"DISPLAY", display}};
    return Child::spawn(path, options);
}

Stats pipe_round_trip(const std::string& echo) {
    auto child = Child::spawn(echo, {});
    std::vector<double> us;
    const std::string request =
        zv::e2e::frame(R"({"type":"mouse_move","seq":1,"x":0.5,"y":0.5,"mods":0})");
    for (int i = 0; i < SAMPLES; ++i) {
        const auto t0 = Clock::now();
        child->write_all(request);
        if (!zv::e2e::read_frame(*child, WAIT)) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return stats_of(us);
}

std::string display_id(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    int count = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    const std::string id = std::to_string(count > 0 ? m[0].name : 0);
    if (m != nullptr) XRRFreeMonitors(m);
    XCloseDisplay(d);
    return id;
}

// Also fills `replies` with the request-to-inject_status round trips of the same requests.
Stats helper_latency(Recorder& recorder, Child& helper, Stats& replies) {
    std::vector<double> us;
    std::vector<double> trips;
    recorder.clear();
    for (int i = 0; i < SAMPLES; ++i) {
        // Pixels 100 and 101 of 1920.
        const char* x = i % 2 == 0 ? "0.052083333333333336" : "0.052604166666666664";
        const std::string request =
            zv::e2e::frame(R"({"type":"mouse_move","seq":)" + std::to_string(i + 10) + R"(,"x":)" +
                           x + R"(,"y":0.1,"mods":0})");
        const auto t0 = Clock::now();
        helper.write_all(request);
        const auto reply = zv::e2e::read_frame(helper, WAIT);
        const auto replied = Clock::now();
        const auto at = nth_move(recorder, static_cast<std::size_t>(i) + 1);
        if (!at || !reply) break;
        us.push_back(std::chrono::duration<double, std::micro>(*at - t0).count());
        trips.push_back(std::chrono::duration<double, std::micro>(replied - t0).count());
    }
    replies = stats_of(trips);
    return stats_of(us);
}

struct TextRun {
    double chars_per_s = 0;
    bool exact = false;
};

std::string json_escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Beats the session's heartbeat every second while the text benchmark runs (the floors and the
// waits between contestants outlast the helper's heartbeat time-out); writes to the helper go
// through it.
class Heartbeat {
public:
    explicit Heartbeat(Child& helper) : helper_(helper), thread_([this] { run(); }) {}
    ~Heartbeat() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void write(const std::string& bytes) {
        std::lock_guard guard(lock_);
        helper_.write_all(bytes);
    }

private:
    void run() {
        const std::string beat =
            zv::e2e::frame(R"({"type":"session_heartbeat","seq":1,"token":"t"})");
        std::unique_lock guard(lock_);
        while (!stop_) {
            helper_.write_all(beat);
            wake_.wait_for(guard, std::chrono::seconds(1));
        }
    }
    Child& helper_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

TextRun helper_text(Recorder& recorder, Heartbeat& helper, const std::string& text,
                    std::size_t chars, int seq) {
    recorder.clear();
    const auto t0 = Clock::now();
    const std::string heartbeat =
        zv::e2e::frame(R"({"type":"session_heartbeat","seq":1,"token":"t"})");
    helper.write(heartbeat);
    helper.write(zv::e2e::frame(R"({"type":"text","seq":)" + std::to_string(seq) + R"(,"chars":")" +
                                json_escape(text) + R"("})"));
    // A long text outlasts the session's heartbeat time-out: the host keeps beating meanwhile.
    bool exact = false;
    for (int i = 0; i < 24 && !exact; ++i) {
        exact = recorder.wait_for_text(text, std::chrono::milliseconds(5000));
        if (!exact) helper.write(heartbeat);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!exact) {
        const std::string got = recorder.text();
        std::size_t i = 0;
        while (i < got.size() && i < text.size() && got[i] == text[i]) ++i;
        std::fprintf(stderr, "  (typed %zu bytes, first difference at byte %zu of %zu)\n",
                     got.size(), i, text.size());
    }
    return {chars / s, exact};
}

TextRun xdotool_text(Recorder& recorder, const std::string& display, const std::string& text,
                     std::size_t chars) {
    recorder.clear();
    std::string env_display = "DISPLAY=" + display;
    std::string env_locale = "LC_ALL=C.UTF-8";  // xdotool reads its argument in the locale
    std::vector<char*> env = {env_display.data(), env_locale.data(), nullptr};
    std::string a0 = "xdotool", a1 = "type", a2 = "--delay", a3 = "0", a4 = "--", a5 = text;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, env.data()) != 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool exact = recorder.wait_for_text(text, std::chrono::milliseconds(2000));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count() -
                     (exact ? 0.0 : 2.0);  // not the wait for what never came
    if (!exact) {
        std::fprintf(stderr, "  (xdotool typed %zu of %zu bytes)\n", recorder.text().size(),
                     text.size());
    }
    return {chars / s, exact};
}

// The floor: a bare XTest client on a connection of its own, making the helper's key events
// and keymap changes (its typing rules). With `pace` the shipped one, it also makes the round
// trip and waits the settle between rounds that exactness for the slowest reader needs: that is
// part of the work an exact text takes, so it is the floor the helper is held to. With no pace it
// makes the same events without those waits, for information: its texts are exact only for
// readers fast enough. The paced floor keeps its slot table from text to text, as the helper
// does: a reader as slow as the one modelled is still reading the texts before.
TextRun floor_text(Recorder& recorder, const std::string& display_name, const std::string& text,
                   std::size_t chars, zv::x11::SlotTable& slots) {
    recorder.clear();
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return {};
    const auto t0 = Clock::now();
    const zv::x11::Keymap keymap = zv::x11::Keymap::read(display);
    if (slots.capacity() == 0) slots.reset(keymap.lendable(), keymap.slot_shape().levels);
    zv::x11::XTextKeyboard keyboard(display);
    zv::x11::TextTyper typer(zv::x11::code_points(text));
    zv::x11::TypingState typing;
    while (typer.type_slice(keyboard, keymap, slots, typing)) {
    }
    zv::x11::end_typing(keyboard, keymap, typing);
    XSync(display, False);
    const bool exact = recorder.wait_for_text(text, std::chrono::milliseconds(60000));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Give the keys back (settled: the application has it all).
    slots.restore(keyboard);
    XSync(display, False);
    XCloseDisplay(display);
    return {chars / s, exact};
}

// The keycodes without any keysym: the ones text borrows.
std::vector<KeyCode> spare_keycodes(const std::string& display_name) {
    Display* d = XOpenDisplay(display_name.c_str());
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, KeyCode(min_code), max_code - min_code + 1, &per);
    std::vector<KeyCode> out;
    for (int code = std::max(min_code, 9); code <= max_code; ++code) {
        bool none = true;
        for (int i = 0; i < per; ++i) none = none && syms[(code - min_code) * per + i] == NoSymbol;
        if (none) out.push_back(KeyCode(code));
    }
    XFree(syms);
    XCloseDisplay(d);
    return out;
}

// Waits (untimed) until whoever typed last has given the spare keycodes back: each contestant
// starts on the keymap as the server had it, not on characters the one before left on it.
void wait_keys_given_back(const std::string& display_name, const std::vector<KeyCode>& spare) {
    Display* d = XOpenDisplay(display_name.c_str());
    const auto end = Clock::now() + std::chrono::seconds(60);
    for (bool free = false; !free && Clock::now() < end;) {
        free = true;
        for (const KeyCode code : spare) {
            int per = 0;
            KeySym* syms = XGetKeyboardMapping(d, code, 1, &per);
            for (int i = 0; i < per; ++i) free = free && syms[i] == NoSymbol;
            XFree(syms);
        }
        if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Clock::now() >= end) std::fprintf(stderr, "  (spare keycodes still lent after 60 s)\n");
    XCloseDisplay(d);
}

std::string load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return "?";
    char buffer[64] = {};
    const bool got = std::fgets(buffer, sizeof buffer, f) != nullptr;
    std::fclose(f);
    std::string out = got ? buffer : "?";
    const std::size_t cut = out.find(' ', out.find(' ', out.find(' ') + 1) + 1);
    return cut == std::string::npos ? out : out.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <zv-remote-input> <remote-input-echo-baseline> [<host bench> "
                     "requests]\n",
                     argv[0]);
        return 2;
    }
    std::string error;
    auto server = zv::x11test::Xvfb::start({}, &error);
    if (!server) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto recorder = Recorder::start(server->display(), &error);
    if (!recorder) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto helper = spawn(argv[1], server->display());
    helper->write_all(zv::e2e::frame(
        R"({"type":"session_start","seq":1,"session_id":"b","token":"t","display_id":)" +
        display_id(server->display()) + R"(,"lock_input":false})"));
    if (!zv::e2e::read_frame(*helper, WAIT)) {
        std::fprintf(stderr, "helper did not start a session\n");
        return 1;
    }

    // One round per run: bench/support/rounds runs it several times and reports the worst too.
    constexpr int ROUNDS = 1;
    Stats floor{1e18, 1e18};
    Stats pipe{1e18, 1e18};
    Stats latency{1e18, 1e18};
    Stats replies{1e18, 1e18};
    const auto keep_best = [](Stats& best, const Stats& run) {
        best.median_us = std::min(best.median_us, run.median_us);
        best.p99_us = std::min(best.p99_us, run.p99_us);
    };
    for (int round = 0; round < ROUNDS; ++round) {
        keep_best(floor, floor_latency(*recorder, server->display()));
        keep_best(pipe, pipe_round_trip(argv[2]));
        Stats trip;
        keep_best(latency, helper_latency(*recorder, *helper, trip));
        keep_best(replies, trip);
    }
    std::printf(
        "X11 input latency, request written -> application receives the motion "
        "(%d samples, %d round)\n",
        SAMPLES, ROUNDS);
    std::printf("  %-34s %10s %10s\n", "", "median us", "p99 us");
    std::printf("  %-34s %10.1f %10.1f\n", "floor: XTest motion made directly", floor.median_us,
                floor.p99_us);
    std::printf("  %-34s %10.1f %10.1f\n", "pipe round trip (echo child)", pipe.median_us,
                pipe.p99_us);
    std::printf("  %-34s %10.1f %10.1f\n", "zv-remote-input mouse_move", latency.median_us,
                latency.p99_us);
    std::printf("  %-34s %10.1f %10.1f\n", "  (its inject_status round trip)", replies.median_us,
                replies.p99_us);
    const double budget = floor.median_us + 1.3 * pipe.median_us;
    std::printf("  budget: floor + 1.3 x pipe = %.1f us\n", budget);
    zv::bench::ratio("mouse_move median latency / (XTest floor + 1.3 x pipe round trip)",
                     latency.median_us / budget, zv::bench::Goal::AtMost, 1.0);

    // Text: three kinds, each typed by the helper, by `xdotool type --delay 0`, by the floor (a
    // bare client making the helper's key events, keymap changes, round trips and settles) and by
    // the floor without the waits, alternated over ROUNDS rounds.
    std::string ascii;
    const std::string sentence = "The quick brown fox jumps over the lazy dog, 1234567890! ";
    while (ascii.size() < 2000) ascii += sentence;
    ascii.resize(2000);
    std::string mixed;
    std::size_t mixed_chars = 0;
    for (std::size_t i = 0; mixed_chars < 2000; ++i, ++mixed_chars) {
        char32_t c = U'a' + i % 26;
        if (i % 3 == 1) c = static_cast<char32_t>(0x4E00 + (i * 7) % 400);
        if (i % 7 == 2) c = static_cast<char32_t>(0x0430 + i % 32);
        if (i % 5 == 4) c = U' ';
        mixed += utf8_of(c);
    }
    std::string cjk;
    for (char32_t c = 0x4E00; c < 0x4E00 + 2000; ++c) cjk += utf8_of(c);
    struct Kind {
        const char* name;
        const std::string* text;
        std::size_t chars;
        std::vector<double> ours, xdotool, floor, ratio, bare, bare_ratio;
        bool exact = true;
        bool xdotool_exact = true;
        bool floor_exact = true;
        bool bare_exact = true;
    };
    Kind kinds[] = {{"ASCII, 2,000", &ascii, 2000, {}, {}, {}, {}, {}, {}},
                    {"mixed, 2,000", &mixed, 2000, {}, {}, {}, {}, {}, {}},
                    {"CJK, 2,000 distinct", &cjk, 2000, {}, {}, {}, {}, {}, {}}};
    int seq = 100;
    // The replies (inject_status) are not read: a text's status is its exactness here.
    auto beat = std::make_unique<Heartbeat>(*helper);
    const std::vector<KeyCode> spare = spare_keycodes(server->display());
    const auto given_back = [&] { wait_keys_given_back(server->display(), spare); };
    zv::x11::SlotTable floor_slots(zv::x11::TEXT_PACE);
    for (int round = 0; round < ROUNDS; ++round) {
        for (Kind& kind : kinds) {
            given_back();
            const TextRun ours = helper_text(*recorder, *beat, *kind.text, kind.chars, seq++);
            given_back();
            const TextRun theirs =
                xdotool_text(*recorder, server->display(), *kind.text, kind.chars);
            // What xdotool typed late must not count as the floor's.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            given_back();
            const TextRun floor_run =
                floor_text(*recorder, server->display(), *kind.text, kind.chars, floor_slots);
            zv::x11::SlotTable bare_slots(zv::x11::TextPace{});
            given_back();
            const TextRun bare_run =
                floor_text(*recorder, server->display(), *kind.text, kind.chars, bare_slots);
            kind.ours.push_back(ours.chars_per_s);
            kind.xdotool.push_back(theirs.chars_per_s);
            kind.floor.push_back(floor_run.chars_per_s);
            kind.ratio.push_back(floor_run.chars_per_s / ours.chars_per_s);
            kind.bare.push_back(bare_run.chars_per_s);
            kind.bare_ratio.push_back(bare_run.chars_per_s / ours.chars_per_s);
            kind.exact = kind.exact && ours.exact;
            kind.xdotool_exact = kind.xdotool_exact && theirs.exact;
            kind.floor_exact = kind.floor_exact && floor_run.exact;
            kind.bare_exact = kind.bare_exact && bare_run.exact;
        }
    }
    std::printf(
        "Text throughput, request written -> application has all of it, %d alternated "
        "rounds, load average %s\n",
        ROUNDS, load_average().c_str());
    std::printf("  %-22s %-26s %-26s %-30s %-20s %-30s %-20s\n", "", "helper chars/s min/med/max",
                "xdotool --delay 0", "floor (events, waits)", "floor/helper", "no-wait floor",
                "no-wait/helper");
    for (Kind& kind : kinds) {
        const auto mmm = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char out[64];
            std::snprintf(out, sizeof out, "%.0f/%.0f/%.0f", v.front(), v[v.size() / 2], v.back());
            return std::string(out);
        };
        std::vector<double> ratio = kind.ratio;
        std::sort(ratio.begin(), ratio.end());
        char ratios[64];
        std::snprintf(ratios, sizeof ratios, "%.2f/%.2f/%.2f", ratio.front(),
                      ratio[ratio.size() / 2], ratio.back());
        std::vector<double> bare_ratio = kind.bare_ratio;
        std::sort(bare_ratio.begin(), bare_ratio.end());
        char bare_ratios[64];
        std::snprintf(bare_ratios, sizeof bare_ratios, "%.2f/%.2f/%.2f", bare_ratio.front(),
                      bare_ratio[bare_ratio.size() / 2], bare_ratio.back());
        std::printf("  %-22s %-26s %-26s %-30s %-20s %-30s %-20s\n", kind.name,
                    mmm(kind.ours).c_str(),
                    (mmm(kind.xdotool) + (kind.xdotool_exact ? "" : " inexact")).c_str(),
                    (mmm(kind.floor) + (kind.floor_exact ? "" : " inexact")).c_str(), ratios,
                    (mmm(kind.bare) + (kind.bare_exact ? "" : " inexact")).c_str(), bare_ratios);
        // For information only: the floor without the waits exactness needs.
        for (const double r : kind.bare_ratio) {
            zv::bench::ratio(std::string(kind.name) + " chars/s, helper / no-wait floor",
                             kind.exact ? 1.0 / r : 0.0);
        }
        // An inexact run counts as missing the goal: its ratio is reported as 0.
        for (const double r : kind.ratio) {
            zv::bench::ratio(std::string(kind.name) + " chars/s, helper / floor",
                             kind.exact ? 1.0 / r : 0.0, zv::bench::Goal::AtLeast, 0.5);
        }
    }
    beat.reset();
    helper->close_stdin();
    helper->wait(WAIT);

    if (argc == 5) {
        // The host's view of the same helper on this server, each figure beside the echo child.
        std::printf("Host figures on this X server:\n");
        std::fflush(stdout);
        zv::e2e::SpawnOptions options;
        options.args = {argv[1], argv[2], argv[4]};
        options.env = {{"ZV_PLATFORM", "x11"},
                       {"DISPLAY", server->display()},
                       {"ZV_BENCH_DISPLAY_ID", display_id(server->display())}};
        options.collect_stderr = false;
        auto host = Child::spawn(argv[3], options, &error);
        if (!host) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const auto out = host->read_to_end(Millis(600000));
        std::fputs(out.value_or("host benchmark did not finish\n").c_str(), stdout);
        const int status = host->wait(WAIT).value_or(1);
        double floor_rate = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            floor_rate = std::max(floor_rate, x_server_floor(server->display(), 100000));
        }
        const double helper_rate = pipelined_helper(out.value_or(""));
        std::printf(
            "  X server floor for the pipelined run (the mix's XTest requests made directly, 64 "
            "to a write): %.0f requests/s; the helper's pipelined figure is %.2fx of it\n",
            floor_rate, helper_rate / floor_rate);
        return status;
    }
    return 0;
}
