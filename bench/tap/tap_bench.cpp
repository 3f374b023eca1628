// Cost of the input lock's tap callback per event. It runs for every input event of the
// machine while the tap is enabled, so it is measured on each of its paths. The baseline is the
// least any filter on this tap must do: read the flags and the user-data field and decide.
#include <benchmark/benchmark.h>

#include "backend/mac/mac_events.h"
#include "backend/mac/mac_lock.h"
#include "service/hotkey.h"

namespace {

CGEventRef baseline_filter(CGEventTapProxy, CGEventType, CGEventRef event, void*) {
    const CGEventFlags flags = CGEventGetFlags(event);
    const std::int64_t user_data = CGEventGetIntegerValueField(event, kCGEventSourceUserData);
    benchmark::DoNotOptimize(flags);
    return user_data == zv::mac::OWN_EVENT_MARKER ? event : nullptr;
}

// Called through a pointer, as the tap calls it.
CGEventTapCallBack volatile BASELINE = baseline_filter;
CGEventTapCallBack volatile CALLBACK = zv::mac::tap_callback;

CGEventRef make_event(CGKeyCode code, CGEventFlags flags, std::int64_t user_data) {
    CGEventRef e = CGEventCreateKeyboardEvent(nullptr, code, true);
    CGEventSetFlags(e, flags);
    CGEventSetIntegerValueField(e, kCGEventSourceUserData, user_data);
    return e;
}

enum Path { OwnEvent, SWALLOWED, HOTKEY, UNLOCKED };

void run(benchmark::State& state, CGEventTapCallBack volatile& fn) {
    const auto path = static_cast<Path>(state.range(0));
    CGEventRef event = path == OwnEvent ? make_event(0, 0, zv::mac::OWN_EVENT_MARKER)
                       : path == HOTKEY ? make_event(12, 0x60003, 0)
                                        : make_event(0, 0, 0);
    zv::mac::LockState lock(std::make_shared<zv::HotkeyFlag>());
    lock.locked.store(path != UNLOCKED);
    for (auto _ : state) {
        CGEventRef result = fn(nullptr, kCGEventKeyDown, event, &lock);
        benchmark::DoNotOptimize(result);
    }
    CFRelease(event);
}

void BM_baseline(benchmark::State& state) {
    run(state, BASELINE);
}
void BM_tap_callback(benchmark::State& state) {
    run(state, CALLBACK);
}

BENCHMARK(BM_baseline)->Arg(OwnEvent)->Arg(SWALLOWED)->Arg(HOTKEY)->Arg(UNLOCKED);
BENCHMARK(BM_tap_callback)->Arg(OwnEvent)->Arg(SWALLOWED)->Arg(HOTKEY)->Arg(UNLOCKED);

}  // namespace

BENCHMARK_MAIN();
