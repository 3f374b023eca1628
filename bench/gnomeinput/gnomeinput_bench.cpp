// What the GNOME backend costs as a user feels it, beside a floor from the same run on a
// private headless mutter: CPU per event of pointer motion at 250 events a second for
//  - the backend, called in this process as the helper's service calls it, and
//  - a bare D-Bus client making the same NotifyPointerMotionAbsolute call for each event on a
//    session of its own (the floor).
// Three alternated rounds; the ratio's min/median/max with the load average. The goal is the
// backend within 1.3x of the bare client.
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/gnome/backend.h"
#include "mutter.h"
#include "mutter_session.h"

namespace {

using Clock = std::chrono::steady_clock;
const int EVENTS = std::getenv("ZV_SAMPLES") ? std::atoi(std::getenv("ZV_SAMPLES")) : 500;
constexpr auto PERIOD = std::chrono::microseconds(4000);  // 250 events a second

double thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Runs `event(i)` EVENTS times at the rate; CPU nanoseconds of this thread per event.
template <class Event>
double paced(Event event) {
    const double start = thread_cpu_ns();
    auto next = Clock::now();
    for (int i = 0; i < EVENTS; ++i) {
        event(i);
        next += PERIOD;
        std::this_thread::sleep_until(next);
    }
    return (thread_cpu_ns() - start) / EVENTS;
}

}  // namespace

int main() {
    std::string error;
    auto mutter = zv::gnometest::Mutter::start({}, &error);
    if (!mutter) {
        std::fprintf(stderr, "cannot start mutter: %s\n", error.c_str());
        return 1;
    }
    auto backend = zv::make_gnome_backend_for(mutter->bus(), mutter->display());
    const auto displays = backend->list_displays();
    if (!backend->permission_ok() || displays.empty()) {
        std::fprintf(stderr, "the backend cannot reach mutter\n");
        return 1;
    }
    const zv::DisplayInfo screen = displays.front();

    zv::mutter::BusPtr bus = zv::mutter::open_bus(mutter->bus(), error);
    std::unique_ptr<zv::mutter::Session> bare;
    if (bus) bare = zv::mutter::Session::start(bus.get(), {"Meta-0"}, 0, false, error);
    if (!bare) {
        std::fprintf(stderr, "bare client: %s\n", error.c_str());
        return 1;
    }
    const std::string stream = bare->streams().front().path;

    std::vector<double> ours, floor, ratios;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        const double b = paced([&](int i) {
            ok = bare->pointer_absolute(stream, 100 + i % 800, 100 + i % 400) && ok;
        });
        const double o = paced([&](int i) {
            ok = backend->inject_mouse_move(screen, (100 + i % 800) / 1280.0,
                                            (100 + i % 400) / 720.0, 0) == zv::InjectStatus::Ok &&
                 ok;
        });
        floor.push_back(b);
        ours.push_back(o);
        ratios.push_back(o / b);
        std::printf(
            "round %d: backend %.1f us/event, bare D-Bus client %.1f us/event, ratio %.2f\n",
            round + 1, o / 1000, b / 1000, o / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("GNOME pointer motion, %d events a round at 250/s, 3 alternated rounds, load %s\n",
                EVENTS, load_average().c_str());
    std::printf(
        "backend / bare client CPU per event: min %.2f median %.2f max %.2f (goal 1.3: %s)\n",
        ratios.front(), ratios[1], ratios.back(), ratios.back() <= 1.3 ? "met" : "not met");
    if (!ok) std::printf("some calls failed\n");
    return ok ? 0 : 1;
}
