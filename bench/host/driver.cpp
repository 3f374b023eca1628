// Host-side throughput and latency of zv-remote-input, beside the echo baseline measured in the
// same run. Usage: remote-input-host-bench <zv-remote-input> <echo baseline> [requests]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using zv::e2e::Child;
using zv::e2e::Millis;
using Clock = std::chrono::steady_clock;

constexpr Millis TIMEOUT{30000};
constexpr int ROUNDS = 3;
constexpr int ROUND_TRIPS = 10000;
constexpr int WARM_UP = 1000;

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

struct Figures {
    double per_second = 0;
    double median_us = 0;
    double p99_us = 0;
    long peak_kb = 0;  // the child's peak resident memory at the end of the run
};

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

// With `open_session` false every input request is refused before the backend is reached,
// which separates the cost of the simulated system from the helper's own.
std::optional<Figures> measure(const std::string& path, std::size_t requests, bool open_session) {
    std::string error;
    auto child = Child::spawn(path, {}, &error);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    // Open a session on the default display without locking the local input.
    child->write_all(zv::e2e::frame(
        R"({"type":"hello","seq":0,"proto":1,"helper_version":"0.1.0","platform":"macos"})"));
    if (!expect_reply(*child)) return std::nullopt;
    if (open_session) {
        child->write_all(zv::e2e::frame(
            R"({"type":"session_start","seq":0,"session_id":"bench","token":"t","display_id":1,"lock_input":false})"));
        if (!expect_reply(*child)) return std::nullopt;
    }

    Figures figures;

    // Pipelined: one thread writes every request, this one reads the replies.
    std::string stream;
    for (std::size_t i = 0; i < requests; ++i) {
        stream += zv::e2e::frame(request(static_cast<std::uint32_t>(i)));
    }
    const auto start = Clock::now();
    std::thread writer([&] { child->write_all(stream); });
    const bool all = read_frames(*child, requests);
    const auto elapsed = Clock::now() - start;
    writer.join();
    if (!all) {
        std::fprintf(stderr, "replies missing in the pipelined run\n");
        return std::nullopt;
    }
    figures.per_second =
        static_cast<double>(requests) / std::chrono::duration<double>(elapsed).count();

    // One request at a time.
    std::vector<double> trips;
    trips.reserve(ROUND_TRIPS);
    for (int i = 0; i < WARM_UP + ROUND_TRIPS; ++i) {
        const std::string bytes = zv::e2e::frame(request(static_cast<std::uint32_t>(i)));
        const auto sent = Clock::now();
        child->write_all(bytes);
        if (!expect_reply(*child)) return std::nullopt;
        if (i >= WARM_UP) {
            trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
    }
    std::sort(trips.begin(), trips.end());
    figures.median_us = trips[trips.size() / 2];
    figures.p99_us = trips[trips.size() * 99 / 100];

    figures.peak_kb = peak_resident_kb(child->pid());
    child->close_stdin();
    child->read_to_end(TIMEOUT);
    if (child->wait(TIMEOUT) != 0) {
        std::fprintf(stderr, "%s did not exit with status 0\n", path.c_str());
        return std::nullopt;
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <zv-remote-input> <echo baseline> [requests]\n", argv[0]);
        return 2;
    }
    const std::size_t requests = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;

    // Alternate the runs so that drift in the machine's load hits all of them; keep the best.
    struct Run {
        const char* name;
        const char* path;
        bool session;
        Figures best{0, 1e18, 1e18, 0};
    };
    Run runs[] = {
        {"helper", argv[1], true}, {"baseline", argv[2], true}, {"no session", argv[1], false}};
    for (int round = 0; round < ROUNDS; ++round) {
        for (Run& run : runs) {
            const auto f = measure(run.path, requests, run.session);
            if (!f) return 1;
            run.best.per_second = std::max(run.best.per_second, f->per_second);
            run.best.median_us = std::min(run.best.median_us, f->median_us);
            run.best.p99_us = std::min(run.best.p99_us, f->p99_us);
            run.best.peak_kb = std::max(run.best.peak_kb, f->peak_kb);
        }
    }

    std::printf(
        "zv-remote-input host round trip, %zu pipelined requests (mouse_move/key mix), "
        "%d one-at-a-time round trips, best of %d\n",
        requests, ROUND_TRIPS, ROUNDS);
    std::printf("  %-12s %14s %12s %12s %14s\n", "", "messages/s", "median us", "p99 us",
                "peak RSS kB");
    for (const Run& run : runs) {
        std::printf("  %-12s %14.0f %12.1f %12.1f %14ld\n", run.name, run.best.per_second,
                    run.best.median_us, run.best.p99_us, run.best.peak_kb);
    }
    const Figures& helper = runs[0].best;
    const Figures& baseline = runs[1].best;
    std::printf(
        "  (no session: the same requests refused before the backend, so the simulated "
        "system's share shows)\n");
    std::printf(
        "  ratio: throughput %.2fx of baseline (goal >= 0.80x), median round trip %.2fx "
        "(goal <= 1.20x)\n",
        helper.per_second / baseline.per_second, helper.median_us / baseline.median_us);
    return 0;
}
