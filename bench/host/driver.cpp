// zv-remote-input driven as the host drives it, beside the echo child measured in the same run:
// CPU per request and round trips at paced rates (one request at a time, each reply awaited,
// as a host relaying a remote user's input does), the CPU of an idle session, and pipelined
// throughput. Usage: remote-input-host-bench <zv-remote-input> <echo baseline> [requests]
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "report.h"

namespace {

using zv::e2e::Child;
using zv::e2e::Millis;
using Clock = std::chrono::steady_clock;

constexpr Millis TIMEOUT{30000};
// One round per run: bench/support/rounds runs it several times, alternating with the echo child.
constexpr int ROUNDS = 1;
constexpr int WARM_UP = 50;  // round trips per rate left out of the latency figures
constexpr auto IDLE_TIME = std::chrono::seconds(1);

struct Rate {
    int per_second;
    int requests;  // a few seconds' worth, enough samples for a p99
};
constexpr Rate RATES[] = {{120, 600}, {1000, 3000}, {5000, 10000}};
constexpr int RATE_COUNT = sizeof RATES / sizeof RATES[0];

// The n-th request of the mix: two pointer moves, then a key press and its release.
std::string request(std::uint32_t seq) {
    const std::string s = std::to_string(seq);
    switch (seq % 4) {
        case 0:
        case 1: {
            const double x = static_cast<double>(seq % 1000) / 1000.0;
            return R"({"type":"mouse_move","seq":)" + s + R"(,"x":)" + std::to_string(x) +
                   R"(,"y":0.5,"mods":0})";
        }
        case 2:
            return R"({"type":"key_down","seq":)" + s + R"(,"key":"a","mods":0})";
        default:
            return R"({"type":"key_up","seq":)" + s + R"(,"key":"a","mods":0})";
    }
}

struct Paced {
    double cpu_percent = 1e18;  // of one core, all the child's threads
    double cpu_us_per_request = 1e18;
    double median_us = 1e18;
    double p99_us = 1e18;
};

struct Figures {
    double per_second = 0;
    double idle_cpu_percent = 1e18;
    Paced paced[RATE_COUNT];
    long peak_kb = 0;  // the child's peak resident memory at the end of the run
};

// CPU time the process has used so far, in nanoseconds, summed over its threads (the
// scheduler's own account, exact to the nanosecond unlike the tick counts of /proc/PID/stat).
double cpu_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    double total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (f == nullptr) continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns);
        std::fclose(f);
    }
    ::closedir(dir);
    return total;
}

// VmHWM of a live process, in kB; 0 when it cannot be read.
long peak_resident_kb(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return 0;
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(f);
    return kb;
}

bool expect_reply(Child& child) {
    if (zv::e2e::read_frame(child, TIMEOUT)) return true;
    std::fprintf(stderr, "no reply from the child\n");
    return false;
}

// Reads replies until `count` whole frames have arrived.
bool read_frames(Child& child, std::size_t count) {
    std::string pending;
    std::size_t seen = 0;
    while (seen < count) {
        const auto chunk = child.read_some(64 * 1024, TIMEOUT);
        if (!chunk) return false;
        pending += *chunk;
        std::string rest;
        seen += zv::e2e::split_frames(pending, &rest).size();
        pending.swap(rest);
    }
    return true;
}

void sleep_until(Clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    timespec ts{static_cast<time_t>(ns.count() / 1000000000),
                static_cast<long>(ns.count() % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// One request at a time at `rate`: each is sent on its slot (or at once when the previous
// reply came late) and its reply awaited before the next.
std::optional<Paced> paced(Child& child, const Rate& rate) {
    const auto interval = std::chrono::nanoseconds(1000000000 / rate.per_second);
    std::vector<double> trips;
    trips.reserve(static_cast<std::size_t>(rate.requests));
    const double cpu_before = cpu_ns(child.pid());
    const auto start = Clock::now();
    auto slot = start;
    for (int i = 0; i < rate.requests; ++i) {
        sleep_until(slot);
        const std::string bytes = zv::e2e::frame(request(static_cast<std::uint32_t>(i)));
        const auto sent = Clock::now();
        child.write_all(bytes);
        if (!expect_reply(child)) return std::nullopt;
        const auto back = Clock::now();
        if (i >= WARM_UP)
            trips.push_back(std::chrono::duration<double, std::micro>(back - sent).count());
        slot = std::max(slot + interval, back);
    }
    const double elapsed_ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    const double used_ns = cpu_ns(child.pid()) - cpu_before;
    std::sort(trips.begin(), trips.end());
    Paced figures;
    figures.cpu_percent = 100.0 * used_ns / elapsed_ns;
    figures.cpu_us_per_request = used_ns / 1000.0 / rate.requests;
    figures.median_us = trips[trips.size() / 2];
    figures.p99_us = trips[trips.size() * 99 / 100];
    return figures;
}

std::optional<double> pipelined(Child& child, std::size_t requests) {
    std::string stream;
    for (std::size_t i = 0; i < requests; ++i) {
        stream += zv::e2e::frame(request(static_cast<std::uint32_t>(i)));
    }
    const auto start = Clock::now();
    std::thread writer([&] { child.write_all(stream); });
    const bool all = read_frames(child, requests);
    const auto elapsed = Clock::now() - start;
    writer.join();
    if (!all) {
        std::fprintf(stderr, "replies missing in the pipelined run\n");
        return std::nullopt;
    }
    return static_cast<double>(requests) / std::chrono::duration<double>(elapsed).count();
}

// With `open_session` false every input request is refused before the backend is reached,
// which shows the helper's own cost apart from that of the simulated system behind it.
std::optional<Figures> measure(const std::string& path, std::size_t requests, bool open_session) {
    std::string error;
    auto child = Child::spawn(path, {}, &error);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    // A session on the default display without locking the local input (on a real platform
    // the caller names its display in ZV_BENCH_DISPLAY_ID).
    child->write_all(zv::e2e::frame(
        R"({"type":"hello","seq":0,"proto":1,"helper_version":"0.1.0","platform":"macos"})"));
    if (!expect_reply(*child)) return std::nullopt;
    if (open_session) {
        const char* display_id = std::getenv("ZV_BENCH_DISPLAY_ID");
        child->write_all(zv::e2e::frame(
            std::string(
                R"({"type":"session_start","seq":0,"session_id":"bench","token":"t","display_id":)") +
            (display_id != nullptr ? display_id : "1") + R"(,"lock_input":false})"));
        if (!expect_reply(*child)) return std::nullopt;
    }

    Figures figures;
    const double idle_before = cpu_ns(child->pid());
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(IDLE_TIME);
    figures.idle_cpu_percent =
        100.0 * (cpu_ns(child->pid()) - idle_before) /
        std::chrono::duration<double, std::nano>(Clock::now() - idle_start).count();

    for (int r = 0; r < RATE_COUNT; ++r) {
        const auto p = paced(*child, RATES[r]);
        if (!p) return std::nullopt;
        figures.paced[r] = *p;
    }
    const auto throughput = pipelined(*child, requests);
    if (!throughput) return std::nullopt;
    figures.per_second = *throughput;

    figures.peak_kb = peak_resident_kb(child->pid());
    child->close_stdin();
    child->read_to_end(TIMEOUT);
    if (child->wait(TIMEOUT) != 0) {
        std::fprintf(stderr, "%s did not exit with status 0\n", path.c_str());
        return std::nullopt;
    }
    return figures;
}

// Keeps the best of each figure: noise on a shared machine only ever adds.
void keep_best(Figures& best, const Figures& f) {
    best.per_second = std::max(best.per_second, f.per_second);
    best.idle_cpu_percent = std::min(best.idle_cpu_percent, f.idle_cpu_percent);
    best.peak_kb = std::max(best.peak_kb, f.peak_kb);
    for (int r = 0; r < RATE_COUNT; ++r) {
        Paced& b = best.paced[r];
        const Paced& p = f.paced[r];
        b.cpu_percent = std::min(b.cpu_percent, p.cpu_percent);
        b.cpu_us_per_request = std::min(b.cpu_us_per_request, p.cpu_us_per_request);
        b.median_us = std::min(b.median_us, p.median_us);
        b.p99_us = std::min(b.p99_us, p.p99_us);
    }
}

struct Row {
    const char* name;
    const Figures& figures;
};

void print(const Row (&rows)[3]) {
    std::printf("  %-10s %-11s %10s %14s %11s %9s\n", "rate/s", "child", "CPU %core",
                "CPU us/request", "median us", "p99 us");
    for (int r = 0; r < RATE_COUNT; ++r) {
        for (const Row& row : rows) {
            const Paced& p = row.figures.paced[r];
            std::printf("  %-10d %-11s %10.2f %14.1f %11.1f %9.1f\n", RATES[r].per_second, row.name,
                        p.cpu_percent, p.cpu_us_per_request, p.median_us, p.p99_us);
        }
    }
    for (const Row& row : rows) {
        std::printf("  %-10s %-11s %10.2f\n", "idle", row.name, row.figures.idle_cpu_percent);
    }
    for (const Row& row : rows) {
        std::printf("  pipelined  %-11s %10.0f messages/s   peak RSS %ld kB\n", row.name,
                    row.figures.per_second, row.figures.peak_kb);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <zv-remote-input> <echo baseline> [requests]\n", argv[0]);
        return 2;
    }
    const std::size_t requests = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;

    // Alternate the children so that drift in the machine's load hits all; keep the best.
    Figures helper, echo, refused;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto h = measure(argv[1], requests, true);
        if (!h) return 1;
        keep_best(helper, *h);
        const auto e = measure(argv[2], requests, true);
        if (!e) return 1;
        keep_best(echo, *e);
        const auto n = measure(argv[1], requests, false);
        if (!n) return 1;
        keep_best(refused, *n);
    }

    std::printf(
        "zv-remote-input beside the echo child (same pipes, a writer thread, no decoding), "
        "mouse_move/key mix, session open, %d round\n",
        ROUNDS);
    print({{"helper", helper}, {"echo", echo}, {"no session", refused}});
    std::printf(
        "  (no session: the helper with every request refused before the backend, so the "
        "simulated system's share shows)\n");
    const Paced& h = helper.paced[1];
    const Paced& e = echo.paced[1];
    using zv::bench::Goal;
    zv::bench::ratio("CPU at 1,000 requests/s, helper / echo", h.cpu_percent / e.cpu_percent,
                     Goal::AtMost, 1.2);
    zv::bench::ratio("median round trip at 1,000 requests/s, helper / echo",
                     h.median_us / e.median_us, Goal::AtMost, 1.2);
    zv::bench::ratio("pipelined requests per second, helper / echo",
                     helper.per_second / echo.per_second, Goal::AtLeast, 0.5);
    const Paced& n = refused.paced[1];
    std::printf(
        "  without the simulated system (no session): CPU %.2fx, median round trip %.2fx, "
        "pipelined %.2fx\n",
        n.cpu_percent / e.cpu_percent, n.median_us / e.median_us,
        refused.per_second / echo.per_second);
    return 0;
}
