// What the wlroots backend costs as a user feels it, beside floors from the same run on a
// private headless sway: CPU per event at a realistic rate (pointer motion at 250 events a
// second, key presses at 50 a second) for
//  - the helper, fed frames on its stdin (every thread of the process counted), and
//  - a bare client making the same protocol calls for each event directly (the floor),
//  - the backend alone, called in this process as the helper's service calls it, and
//  - the echo child (a frame in and a reply out, nothing handled): the price of the pipe alone.
// The goal is the backend within 1.3x of the bare client; the helper's remainder is the
// service's framing, decoding and replies, which every platform pays alike.
// Every event is checked to have reached the recording client.
// Usage: wlinput-bench <zv-remote-input> <remote-input-echo-baseline>
#include <linux/input-event-codes.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "backend/wlroots/backend.h"
#include "backend/wlroots/keymaps.h"
#include "bare_input.h"
#include "child_process.h"
#include "recorder.h"
#include "sway.h"
#include "report.h"
#include "test_support/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;
using zv::e2e::Child;
using zv::e2e::Millis;
using zv::test::utf8_of;
using zv::wltest::Event;
using zv::wltest::Recorder;

const int EVENTS = std::getenv("ZV_SAMPLES") ? std::atoi(std::getenv("ZV_SAMPLES")) : 1000;
constexpr Millis WAIT{10000};

// CPU time of every thread of a live process, in nanoseconds.
double process_cpu_ns(pid_t pid) {
    double total = 0;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

double thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

std::size_t count(const std::vector<Event>& events, Event::Kind kind) {
    std::size_t n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
}

bool wait_events(Recorder& recorder, Event::Kind kind, std::size_t n) {
    const bool all =
        recorder.wait_for([&](const auto& events) { return count(events, kind) >= n; }, WAIT);
    if (!all) {
        std::fprintf(stderr, "  %zu of %zu events arrived\n", count(recorder.events(), kind), n);
    }
    return all;
}

struct Workload {
    const char* name;
    Event::Kind seen;
    int per_second;
};

// The requests of event i, and what a bare client sends for it.
std::string request_of(const Workload& w, int i) {
    const std::string seq = std::to_string(i + 10);
    if (w.seen == Event::Kind::Motion) {
        const char* x = i % 2 == 0 ? "0.25" : "0.5";
        return zv::e2e::frame(R"({"type":"mouse_move","seq":)" + seq + R"(,"x":)" + x +
                              R"(,"y":0.5,"mods":0})");
    }
    return zv::e2e::frame(R"({"type":"key_down","seq":)" + seq + R"(,"key":"a","mods":0})");
}

void bare_event(zv::wltest::BareInput& bare, const Workload& w, int i) {
    if (w.seen == Event::Kind::Motion) {
        bare.move(i % 2 == 0 ? 320 : 640, 360, 1280, 720);
    } else {
        bare.key(KEY_A, true);
    }
    bare.flush();
}

// Key workloads release between presses outside the measured part: a held key is one event.
std::string release_of(int i) {
    return zv::e2e::frame(R"({"type":"key_up","seq":)" + std::to_string(i + 100000) +
                          R"(,"key":"a","mods":0})");
}

double helper_cpu(Child& helper, Recorder& recorder, const Workload& w) {
    recorder.clear();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / w.per_second);
    double cpu = 0;
    auto next = Clock::now();
    for (int i = 0; i < EVENTS; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        const double before = process_cpu_ns(helper.pid());
        helper.write_all(request_of(w, i));
        if (!zv::e2e::read_frame(helper, WAIT)) return -1;
        cpu += process_cpu_ns(helper.pid()) - before;
        if (w.seen == Event::Kind::KeyDown) {
            helper.write_all(release_of(i));
            if (!zv::e2e::read_frame(helper, WAIT)) return -1;
        }
        // A host keeps its session alive; a heartbeat has no reply.
        if (i % 100 == 0) {
            helper.write_all(zv::e2e::frame(R"({"type":"session_heartbeat","seq":3,"token":"t"})"));
        }
    }
    if (!wait_events(recorder, w.seen, static_cast<std::size_t>(EVENTS))) return -1;
    return cpu / EVENTS;
}

double bare_cpu(zv::wltest::BareInput& bare, Recorder& recorder, const Workload& w) {
    recorder.clear();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / w.per_second);
    double cpu = 0;
    auto next = Clock::now();
    for (int i = 0; i < EVENTS; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        const double before = thread_cpu_ns();
        bare_event(bare, w, i);
        cpu += thread_cpu_ns() - before;
        if (w.seen == Event::Kind::KeyDown) {
            bare.key(KEY_A, false);
            bare.flush();
        }
    }
    if (!wait_events(recorder, w.seen, static_cast<std::size_t>(EVENTS))) return -1;
    return cpu / EVENTS;
}

double echo_cpu(Child& echo, const Workload& w) {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / w.per_second);
    double cpu = 0;
    auto next = Clock::now();
    for (int i = 0; i < EVENTS; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        const double before = process_cpu_ns(echo.pid());
        echo.write_all(request_of(w, i));
        if (!zv::e2e::read_frame(echo, WAIT)) return -1;
        cpu += process_cpu_ns(echo.pid()) - before;
    }
    return cpu / EVENTS;
}

double backend_cpu(zv::InputBackend& backend, const zv::DisplayInfo& screen, Recorder& recorder,
                   const Workload& w) {
    recorder.clear();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / w.per_second);
    double cpu = 0;
    auto next = Clock::now();
    for (int i = 0; i < EVENTS; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        const double before = thread_cpu_ns();
        const zv::InjectStatus status =
            w.seen == Event::Kind::Motion
                ? backend.inject_mouse_move(screen, i % 2 == 0 ? 0.25 : 0.5, 0.5, 0)
                : backend.inject_key(zv::Key::A, true, 0);
        cpu += thread_cpu_ns() - before;
        if (status != zv::InjectStatus::Ok) return -1;
        if (w.seen == Event::Kind::KeyDown) backend.inject_key(zv::Key::A, false, 0);
    }
    if (!wait_events(recorder, w.seen, static_cast<std::size_t>(EVENTS))) return -1;
    return cpu / EVENTS;
}

// Spawn to the answer of hello, in microseconds; negative when it never came.
double start_us(const std::string& path, const zv::e2e::SpawnOptions& options) {
    const std::string hello = zv::e2e::frame(
        R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})");
    std::string error;
    const auto begin = Clock::now();
    auto child = Child::spawn(path, options, &error);
    if (!child || !child->write_all(hello) || !zv::e2e::read_frame(*child, WAIT)) return -1;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    child->close_stdin();
    child->wait(WAIT);
    return us;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The texts: ASCII, mixed scripts, CJK; no quote, backslash or line end, so that a text is one
// JSON string and one command-line argument as it is.
std::u32string text_case(const std::string& name) {
    std::u32string out;
    for (std::size_t i = 0; i < 2000; ++i) {
        char32_t c = U'a' + i % 26;
        if (i % 7 == 0) c = U' ';
        if (name == "mixed") {
            if (i % 5 == 1) c = 0x03B1 + i % 24;  // Greek
            if (i % 5 == 2) c = 0x0430 + i % 32;  // Cyrillic
            if (i % 11 == 3) c = 0x4E00 + i % 300;
        } else if (name == "cjk") {
            c = 0x4E00 + (i * 7) % 1500;
        }
        out += c;
    }
    return out;
}

std::string utf8_of(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) out += utf8_of(c);
    return out;
}

// The floor: the same keymap rounds and keys as the helper sends, from a bare client, one slice
// of 32 characters and a round trip at a time, and nothing else.
bool bare_text(zv::wltest::BareInput& bare, const std::u32string& text) {
    std::size_t next = 0;
    while (next < text.size()) {
        std::vector<std::uint32_t> round;
        std::size_t end = next;
        for (; end < text.size(); ++end) {
            const std::uint32_t sym = *zv::wlroots::keysym_of_char(text[end]);
            if (std::find(round.begin(), round.end(), sym) != round.end()) continue;
            if (round.size() == zv::wlroots::MAX_TEXT_KEYS) break;
            round.push_back(sym);
        }
        if (!bare.keymap(zv::wlroots::text_keymap(round))) return false;
        for (std::size_t i = next; i < end; ++i) {
            const std::uint32_t sym = *zv::wlroots::keysym_of_char(text[i]);
            const auto code = static_cast<std::uint32_t>(
                                  std::find(round.begin(), round.end(), sym) - round.begin()) +
                              1;
            bare.key(code, true);
            bare.key(code, false);
            if ((i - next) % 32 == 31 && !bare.roundtrip()) return false;
        }
        if (!bare.roundtrip()) return false;
        next = end;
    }
    return true;
}

// Characters a second from the start until the recorder holds exactly the text; 0 when it
// never does.
template <class Send>
double chars_per_second(Recorder& recorder, const std::u32string& text, Send&& send) {
    recorder.clear();
    const std::string expected = utf8_of(text);
    const auto begin = Clock::now();
    if (!send()) return 0;
    if (!recorder.wait_for_text(expected, std::chrono::milliseconds(60000))) {
        const std::string got = recorder.text();
        std::size_t same = 0;
        while (same < got.size() && same < expected.size() && got[same] == expected[same]) ++same;
        std::fprintf(stderr, "text: %zu of %zu bytes, the first %zu as sent\n", got.size(),
                     expected.size(), same);
        return 0;
    }
    return double(text.size()) / std::chrono::duration<double>(Clock::now() - begin).count();
}

std::uint64_t first_display(const std::string& display) {
    const auto displays = zv::make_wlroots_backend_for(display)->list_displays();
    return displays.empty() ? 0 : displays.front().id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <zv-remote-input> <remote-input-echo-baseline>\n", argv[0]);
        return 2;
    }
    std::string error;
    auto sway = zv::wltest::Sway::start({}, &error);
    if (!sway) {
        std::fprintf(stderr, "cannot start sway: %s\n", error.c_str());
        return 1;
    }
    auto recorder = Recorder::start(sway->display(), &error);
    auto bare = recorder ? zv::wltest::BareInput::start(sway->display(), &error) : nullptr;
    if (!bare) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    zv::e2e::SpawnOptions options;
    options.env = {{"ZV_PLATFORM", "wlroots"}, {"WAYLAND_DISPLAY", sway->display()}};
    auto helper = Child::spawn(argv[1], options, &error);
    auto echo = Child::spawn(argv[2], {}, &error);
    if (!helper || !echo) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string hello = zv::e2e::frame(
        R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})");
    helper->write_all(hello);
    (void)zv::e2e::read_frame(*helper, WAIT);
    helper->write_all(zv::e2e::frame(
        R"({"type":"session_start","seq":2,"session_id":"b","token":"t","display_id":)" +
        std::to_string(first_display(sway->display())) + R"(,"lock_input":false})"));
    const auto started = zv::e2e::read_frame(*helper, WAIT);
    if (!started || started->find("session_started") == std::string::npos ||
        !recorder->wait_for_keyboard(WAIT) || !recorder->wait_for_pointer(WAIT)) {
        std::fprintf(stderr, "the session did not start: %s\n", started.value_or("").c_str());
        return 1;
    }
    std::printf("wlinput: %d events per workload on a headless sway (CPU per event, us)\n", EVENTS);
    auto backend = zv::make_wlroots_backend_for(sway->display());
    const auto screens = backend->list_displays();
    if (screens.empty()) {
        std::fprintf(stderr, "the backend lists no display\n");
        return 1;
    }
    std::printf("  %-12s %9s %9s %9s %9s %8s\n", "workload", "backend", "bare", "ratio", "helper",
                "pipe");
    int status = 0;
    for (const Workload& w : {Workload{"mouse_move", Event::Kind::Motion, 250},
                              Workload{"key_down", Event::Kind::KeyDown, 50}}) {
        const double floor = bare_cpu(*bare, *recorder, w);
        const double ours = helper_cpu(*helper, *recorder, w);
        const double alone = backend_cpu(*backend, screens.front(), *recorder, w);
        const double pipe = echo_cpu(*echo, w);
        if (floor <= 0 || ours <= 0 || alone <= 0 || pipe <= 0) {
            std::printf(
                "  %-12s events lost or a reply missing (backend %.0f bare %.0f helper %.0f)\n",
                w.name, alone, floor, ours);
            status = 1;
            continue;
        }
        std::printf("  %-12s %9.1f %9.1f %8.2fx %9.1f %8.1f\n", w.name, alone / 1000, floor / 1000,
                    alone / floor, ours / 1000, pipe / 1000);
        zv::bench::ratio(std::string(w.name) + " CPU per event, backend / bare client",
                         alone / floor);
    }
    std::printf("  (ratio: backend over bare client; helper: the whole process per request)\n");
    // Start-up as the host feels it: spawn to the answer of hello, the helper beside the echo
    // child, alternated.
    std::vector<double> helper_starts;
    std::vector<double> echo_starts;
    for (int i = 0; i < 15; ++i) {
        helper_starts.push_back(start_us(argv[1], options));
        echo_starts.push_back(start_us(argv[2], {}));
        if (helper_starts.back() < 0 || echo_starts.back() < 0) {
            std::printf("  start: no answer to hello\n");
            return 1;
        }
    }
    const double helper_start = median(helper_starts);
    const double echo_start = median(echo_starts);
    std::printf("  start to hello_ok: helper %.0f us, echo %.0f us (medians of 15)\n", helper_start,
                echo_start);
    zv::bench::ratio("start to hello_ok, helper / echo child", helper_start / echo_start,
                     zv::bench::Goal::AtMost, 2);
    // Text: characters a second until the recording client holds the whole text exactly, for
    // the helper, wtype (one keymap for the whole text) and the bare client's floor.
    std::printf("  %-8s %12s %12s %12s  (chars/s)\n", "text", "helper", "wtype", "floor");
    int seq = 100;
    for (const std::string name : {"ascii", "mixed", "cjk"}) {
        const std::u32string text = text_case(name);
        const std::string utf8 = utf8_of(text);
        const double ours = chars_per_second(*recorder, text, [&] {
            const int n = ++seq;
            // The session outlives the spells the other injectors take.
            helper->write_all(zv::e2e::frame(R"({"type":"session_heartbeat","seq":)" +
                                             std::to_string(++seq) + R"(,"token":"t"})"));
            helper->write_all(zv::e2e::frame(R"({"type":"text","seq":)" + std::to_string(n) +
                                             R"(,"chars":")" + utf8 + R"("})"));
            for (;;) {
                const auto reply = zv::e2e::read_frame(*helper, Millis(60000));
                if (!reply) {
                    std::fprintf(stderr, "text: no reply: %s\n", helper->stderr_text().c_str());
                    return false;
                }
                if (reply->find(R"("seq":)" + std::to_string(n) + ",") == std::string::npos) {
                    continue;
                }
                if (reply->find(R"("status":"ok")") != std::string::npos) return true;
                std::fprintf(stderr, "text: %s\n", reply->c_str());
                return false;
            }
        });
        const double theirs = chars_per_second(*recorder, text, [&] {
            zv::e2e::SpawnOptions wtype;
            wtype.args = {"--", utf8};
            wtype.env = {{"WAYLAND_DISPLAY", sway->display()}};
            std::string why;
            auto child = Child::spawn("/usr/bin/wtype", wtype, &why);
            return child && child->wait(Millis(60000)) == 0;
        });
        const double floor =
            chars_per_second(*recorder, text, [&] { return bare_text(*bare, text); });
        const auto shown = [](double v) {
            return v > 0 ? std::to_string(int(v)) : std::string("not exact");
        };
        std::printf("  %-8s %12s %12s %12s\n", name.c_str(), shown(ours).c_str(),
                    shown(theirs).c_str(), shown(floor).c_str());
        if (ours <= 0 || floor <= 0) {
            status = 1;
            continue;
        }
        zv::bench::ratio("text " + name + " chars/s, floor / helper", floor / ours,
                         zv::bench::Goal::AtMost, 2);
        if (theirs > 0)
            zv::bench::ratio("text " + name + " chars/s, wtype / helper", theirs / ours);
        else
            std::printf("  text %s: wtype not exact\n", name.c_str());
    }
    helper->close_stdin();
    helper->wait(WAIT);
    return status;
}
