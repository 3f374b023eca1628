// Event taps, run loops and posting. A post hands the event to each enabled tap in turn and
// waits while the tap's callback runs on the thread that runs the tap's run loop, as a
// HID-level tap does; the world lock is never held while a callback runs.
#include <algorithm>

#include "objects.h"

namespace zv::cg {
namespace {

thread_local ZvCFRunLoop* CURRENT_LOOP = nullptr;

bool has_default_source(const ZvCFRunLoop& loop) {
    return std::any_of(loop.sources.begin(), loop.sources.end(), [](const auto& a) {
        return a.mode == DEFAULT_MODE && a.source->port->valid;
    });
}

bool sees(const ZvCFMachPort& tap, CGEventType type) {
    if (!tap.valid || !tap.enabled) return false;
    // Tap notifications lie outside the mask's range and always reach the callback.
    return type >= 64 || (tap.mask & CGEventMaskBit(type)) != 0;
}

}  // namespace

ZvCFRunLoop* servicing_loop(WorldState& w, const ZvCFMachPort* tap) {
    for (const auto& loop : w.loops) {
        if (!loop->running) continue;
        for (const auto& a : loop->sources) {
            if (a.source->port == tap && a.mode == DEFAULT_MODE) return loop.get();
        }
    }
    return nullptr;
}

CGEventRef call_tap(WorldState& w, std::unique_lock<std::mutex>& guard, ZvCFMachPort* tap,
                    ZvCFRunLoop* loop, CGEventType type, CGEventRef event, bool notification) {
    if (loop->owner == std::this_thread::get_id()) {
        guard.unlock();
        CGEventRef result =
            tap->callback(reinterpret_cast<CGEventTapProxy>(tap), type, event, tap->user_info);
        guard.lock();
        return result;
    }
    TapJob job{tap, type, event, nullptr, false, notification};
    loop->jobs.push_back(&job);
    w.changed.notify_all();
    w.changed.wait(guard, [&] { return job.done; });
    return job.result;
}

void log_outcome(WorldState& w, const ZvCGEvent& event, cgworld::Origin origin,
                 CGEventTapLocation at, bool swallowed) {
    if (swallowed) {
        if (w.recording) w.swallowed.push_back(snapshot(event, origin, at));
        return;
    }
    switch (event.type) {
        case kCGEventLeftMouseDown:
        case kCGEventLeftMouseUp:
        case kCGEventRightMouseDown:
        case kCGEventRightMouseUp:
        case kCGEventMouseMoved:
        case kCGEventLeftMouseDragged:
        case kCGEventRightMouseDragged:
        case kCGEventOtherMouseDown:
        case kCGEventOtherMouseUp:
        case kCGEventOtherMouseDragged:
            w.pointer = event.location;
            break;
        default:
            break;
    }
    if (w.recording) w.delivered.push_back(snapshot(event, origin, at));
}

bool pass_event(const ZvCGEvent& event, cgworld::Origin origin, CGEventTapLocation at,
                bool log_posted) {
    WorldState& w = world();
    std::vector<ZvCFMachPort*> chain;
    {
        std::lock_guard guard(w.lock);
        if (log_posted && w.recording) w.posted.push_back(snapshot(event, origin, at));
        for (ZvCFMachPort* tap : w.taps) {
            if (tap->location < at) continue;
            retain(tap);
            chain.push_back(tap);
        }
        // No tap to pass: the event is delivered as it is, without a copy for the taps.
        if (chain.empty()) {
            log_outcome(w, event, origin, at, false);
            w.changed.notify_all();
            return true;
        }
    }
    // The taps see a copy, as they would see the system's own event, not the poster's object.
    auto* current = new ZvCGEvent;
    current->copy_from(event);
    bool swallowed = false;
    for (ZvCFMachPort* tap : chain) {
        CGEventRef result = current;
        {
            std::unique_lock guard(w.lock);
            const CGEventType type = current->type;
            if (!sees(*tap, type)) continue;
            ZvCFRunLoop* loop = servicing_loop(w, tap);
            if (loop == nullptr) {
                const bool serviced = w.changed.wait_for(guard, w.tap_timeout, [&] {
                    return !sees(*tap, type) || servicing_loop(w, tap) != nullptr;
                });
                if (!serviced) tap->enabled = false;  // disabled by timeout
                if (!sees(*tap, type)) continue;
                loop = servicing_loop(w, tap);
            }
            result = call_tap(w, guard, tap, loop, type, current, false);
        }
        if (tap->options == kCGEventTapOptionListenOnly) continue;
        if (result == nullptr) {
            swallowed = true;
            break;
        }
        if (result != current) {
            current->copy_from(*result);
            CFRelease(result);
        }
    }
    for (ZvCFMachPort* tap : chain) release(tap);
    {
        std::lock_guard guard(w.lock);
        log_outcome(w, *current, origin, at, swallowed);
        w.changed.notify_all();
    }
    delete current;
    return !swallowed;
}

}  // namespace zv::cg

ZvCFMachPort::~ZvCFMachPort() {
    zv::cg::WorldState& w = zv::cg::world();
    std::lock_guard guard(w.lock);
    std::erase(w.taps, this);
    std::erase(w.retired, static_cast<zv::cg::Object*>(this));
}

ZvCFRunLoopSource::~ZvCFRunLoopSource() {
    {
        zv::cg::WorldState& w = zv::cg::world();
        std::lock_guard guard(w.lock);
        std::erase(w.retired, static_cast<zv::cg::Object*>(this));
    }
    zv::cg::release(port);
}

using zv::cg::world;
using zv::cg::WorldState;

extern "C" {

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
    if (event == nullptr) zv::cg::fatal("CGEventPost(NULL)");
    zv::cg::pass_event(*event, zv::cgworld::Origin::Posted, tap, true);
}

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    ++w.tap_create_calls;
    if (!w.trusted || w.fail_tap || callback == nullptr) return nullptr;
    auto* port = new ZvCFMachPort;
    port->location = tap;
    port->options = options;
    port->mask = eventsOfInterest;
    port->callback = callback;
    port->user_info = userInfo;
    if (place == kCGHeadInsertEventTap) {
        w.taps.insert(w.taps.begin(), port);
    } else {
        w.taps.push_back(port);
    }
    return port;
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
    if (tap == nullptr) zv::cg::fatal("CGEventTapEnable(NULL)");
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (!tap->valid) return;
    tap->enabled = enable;
    w.changed.notify_all();
}

bool CGEventTapIsEnabled(CFMachPortRef tap) {
    if (tap == nullptr) zv::cg::fatal("CGEventTapIsEnabled(NULL)");
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return tap->valid && tap->enabled;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
    if (port == nullptr) return nullptr;
    WorldState& w = world();
    {
        std::lock_guard guard(w.lock);
        if (w.fail_source) return nullptr;
    }
    auto* source = new ZvCFRunLoopSource;
    zv::cg::retain(port);
    source->port = port;
    return source;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    if (zv::cg::CURRENT_LOOP != nullptr) return zv::cg::CURRENT_LOOP;
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.loops.push_back(std::make_unique<ZvCFRunLoop>());
    w.loops.back()->owner = std::this_thread::get_id();
    zv::cg::CURRENT_LOOP = w.loops.back().get();
    return zv::cg::CURRENT_LOOP;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (rl == nullptr || source == nullptr || mode == nullptr) return;
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (!source->port->valid) return;  // invalidated by a world reset
    zv::cg::retain(source);
    rl->sources.push_back({source, mode->text});
    w.changed.notify_all();
}

void CFRunLoopRun(void) {
    ZvCFRunLoop* loop = CFRunLoopGetCurrent();
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    if (!zv::cg::has_default_source(*loop)) return;
    loop->running = true;
    w.changed.notify_all();
    for (;;) {
        w.changed.wait(guard,
                       [&] { return !loop->jobs.empty() || !zv::cg::has_default_source(*loop); });
        if (loop->jobs.empty()) break;
        TapJob* job = loop->jobs.front();
        loop->jobs.pop_front();
        ZvCFMachPort* tap = job->tap;
        CGEventRef result = job->event;
        if (job->notification || (tap->valid && tap->enabled)) {
            guard.unlock();
            result = tap->callback(reinterpret_cast<CGEventTapProxy>(tap), job->type, job->event,
                                   tap->user_info);
            guard.lock();
        }
        job->result = result;
        job->done = true;
        w.changed.notify_all();
    }
    loop->running = false;
    w.changed.notify_all();
}

}  // extern "C"
