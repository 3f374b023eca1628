// Event taps, run loops and the event stream. CGEventPost only puts a copy of the event into
// the stream and returns. One delivery thread takes the stream in order and hands each event
// to every enabled tap at or after its location, each on the thread that runs the tap's run
// loop, as a HID-level tap sees it. A callback slower than the time-out costs the tap: the
// system disables it, tells its callback, and lets the event go on as it was. The world lock is
// never held while a callback runs.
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
    return static_cast<std::uint32_t>(type) >= 64 || (tap.mask & CGEventMaskBit(type)) != 0;
}

bool is_mouse(CGEventType type) {
    switch (type) {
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
            return true;
        default:
            return false;
    }
}

// Drops a job outside the world lock (it may release the last reference to a tap).
void drop(std::unique_lock<std::mutex>& guard, std::shared_ptr<TapJob>& job) {
    guard.unlock();
    job.reset();
    guard.lock();
}

// Under the world lock, on the delivery thread: the tap's verdict on `current`, or the event
// unchanged when the tap is passed by (disabled meanwhile, timed out, or listen-only). Returns
// false when the tap swallowed the event.
bool run_tap(WorldState& w, std::unique_lock<std::mutex>& guard, ZvCFMachPort* tap,
             ZvCGEvent& current) {
    const CGEventType type = current.type;
    if (!sees(*tap, type)) return true;
    // Secure Event Input keeps keystrokes from every tap; only the front application gets them.
    if (w.secure_input.load() && (type == kCGEventKeyDown || type == kCGEventKeyUp)) return true;
    ZvCFRunLoop* loop = servicing_loop(w, tap);
    if (loop == nullptr) {
        const bool serviced = w.changed.wait_for(guard, w.tap_timeout, [&] {
            return !sees(*tap, type) || servicing_loop(w, tap) != nullptr;
        });
        if (!serviced) {
            tap->enabled = false;  // disabled by timeout; heard of once a run loop runs it
            tap->notice_pending = true;
            tap->notice = kCGEventTapDisabledByTimeout;
            w.changed.notify_all();
        }
        if (!sees(*tap, type)) return true;
        loop = servicing_loop(w, tap);
    }
    auto job = std::make_shared<TapJob>(tap, type, current, false);
    loop->jobs.push_back(job);
    w.changed.notify_all();
    const bool answered =
        w.changed.wait_for(guard, w.callback_limit, [&] { return job->done || !tap->valid; });
    if (!answered) {
        if (tap->valid && tap->enabled) {
            tap->enabled = false;
            // The run loop holds the notice; it reaches the callback after the slow one.
            (void)notify_tap(w, tap, kCGEventTapDisabledByTimeout);
            w.changed.notify_all();
        }
        drop(guard, job);
        return true;
    }
    bool passed = true;
    if (job->done && tap->options != kCGEventTapOptionListenOnly) {
        if (job->result == nullptr) {
            passed = false;
        } else {
            current.copy_from(*job->result);
        }
    }
    drop(guard, job);
    return passed;
}

// Under the world lock: passes one event of the stream through the taps and logs its outcome.
void deliver(WorldState& w, std::unique_lock<std::mutex>& guard, Pending& pending) {
    ZvCGEvent& current = *pending.event;
    std::vector<ZvCFMachPort*> chain;
    for (ZvCFMachPort* tap : w.taps) {
        if (tap->location < pending.at || !try_retain(tap)) continue;
        chain.push_back(tap);
    }
    bool passed = true;
    for (ZvCFMachPort* tap : chain) {
        passed = run_tap(w, guard, tap, current);
        if (!passed) break;
    }
    log_outcome(w, current, pending.origin, pending.at, !passed);
    if (pending.delivered != nullptr) *pending.delivered = passed;
    guard.unlock();
    for (ZvCFMachPort* tap : chain) release(tap);
    guard.lock();
}

void delivery_main() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    for (;;) {
        w.changed.wait(guard, [&] { return !w.stream.empty() || w.delivery_quit; });
        if (w.stream.empty()) return;
        Pending pending = std::move(w.stream.front());
        w.stream.pop_front();
        deliver(w, guard, pending);
        w.handled = pending.number;
        w.changed.notify_all();
        guard.unlock();
        pending.event.reset();
        guard.lock();
    }
}

// Ends the delivery thread as the process exits, once what was posted is delivered.
struct DeliveryJoiner {
    ~DeliveryJoiner() {
        WorldState& w = world();
        std::thread thread;
        {
            std::lock_guard guard(w.lock);
            w.delivery_quit = true;
            thread = std::move(w.delivery);
        }
        w.changed.notify_all();
        if (thread.joinable()) thread.join();
    }
};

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

std::shared_ptr<TapJob> notify_tap(WorldState& w, ZvCFMachPort* tap, CGEventType notification) {
    ZvCFRunLoop* loop = servicing_loop(w, tap);
    if (loop == nullptr) {
        tap->notice_pending = true;
        tap->notice = notification;
        return nullptr;
    }
    ZvCGEvent event;
    event.type = notification;
    event.location = w.pointer;
    auto job = std::make_shared<TapJob>(tap, notification, event, true);
    job->log_verdict = true;
    loop->jobs.push_back(job);
    w.changed.notify_all();
    return job;
}

void log_outcome(WorldState& w, const ZvCGEvent& event, cgworld::Origin origin,
                 CGEventTapLocation at, bool swallowed) {
    if (swallowed) {
        if (w.recording) w.swallowed.push_back(snapshot(event, origin, at));
        return;
    }
    if (origin != cgworld::Origin::System) {
        if (is_mouse(event.type)) w.pointer = event.location;
        if (event.type == kCGEventFlagsChanged) {
            // Caps Lock is the keyboard driver's: only the local user's key reaches it here (its
            // flags-changed event reports the toggle the driver made); a posted event of that
            // key changes nothing, whatever its flags.
            if (event.fields.get(kCGKeyboardEventKeycode) == CAPS_LOCK_KEYCODE) {
                if (origin == cgworld::Origin::Hardware) {
                    w.caps_lock = (event.flags & kCGEventFlagMaskAlphaShift) != 0;
                }
            } else {
                w.modifier_flags = event.flags & ~CGEventFlags{kCGEventFlagMaskAlphaShift};
            }
        }
        w.app.see(event, w.recording);
    }
    if (w.recording) w.delivered.push_back(snapshot(event, origin, at));
}

std::uint64_t enter_stream(const ZvCGEvent& event, cgworld::Origin origin, CGEventTapLocation at,
                           bool log_posted, bool* delivered) {
    WorldState& w = world();
    // The stream keeps its own copy, made before the lock is taken.
    auto copy = std::make_unique<ZvCGEvent>();
    copy->copy_from(event);
    std::lock_guard guard(w.lock);
    if (log_posted) {
        if (w.recording) w.posted.push_back(snapshot(event, origin, at));
        trace_posted(event);
    }
    if (!w.delivery_started) {
        // It serves the stream for the life of the process, like the window server, and is
        // joined as the process exits. The world itself is never freed.
        w.delivery = std::thread(delivery_main);
        w.delivery_started = true;
        static const DeliveryJoiner JOINER;
    }
    const std::uint64_t number = ++w.entered;
    w.stream.push_back({std::move(copy), origin, at, number, delivered});
    w.changed.notify_all();
    return number;
}

bool on_run_loop_thread() {
    return CURRENT_LOOP != nullptr && CURRENT_LOOP->running;
}

void settle(WorldState& w, std::unique_lock<std::mutex>& guard) {
    const std::uint64_t until = w.entered;
    w.changed.wait(guard, [&] { return w.handled >= until; });
}

}  // namespace zv::cg

TapJob::TapJob(ZvCFMachPort* t, CGEventType ty, const ZvCGEvent& e, bool n)
    : tap(t), type(ty), event(new ZvCGEvent), notification(n) {
    zv::cg::retain(tap);
    event->copy_from(e);
}

TapJob::~TapJob() {
    if (result != nullptr && result != event) CFRelease(result);
    delete event;
    zv::cg::release(tap);
}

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
    zv::cg::enter_stream(*event, zv::cgworld::Origin::Posted, tap, true);
}

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void* userInfo) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    ++w.tap_create_calls;
    if (w.fail_tap || callback == nullptr) return nullptr;
    constexpr CGEventMask KEY_EVENTS = CGEventMaskBit(kCGEventKeyDown) |
                                       CGEventMaskBit(kCGEventKeyUp) |
                                       CGEventMaskBit(kCGEventFlagsChanged);
    const bool filters = options != kCGEventTapOptionListenOnly;
    const bool sees_keys = (eventsOfInterest & KEY_EVENTS) != 0;
    if (zv::cg::running_at_least(10, 15)) {
        if (filters && !w.post_access) return nullptr;
        if (sees_keys && !w.listen_access) return nullptr;
    } else if ((filters || sees_keys) && !w.trusted) {
        return nullptr;
    }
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

void CFMachPortInvalidate(CFMachPortRef port) {
    if (port == nullptr) zv::cg::fatal("CFMachPortInvalidate(NULL)");
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    if (!port->valid) return;
    port->valid = false;
    port->enabled = false;
    std::erase(w.taps, port);
    // A run loop left with no valid source in the default mode returns.
    w.changed.notify_all();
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
    // Notices the system held for taps nobody serviced come first.
    for (const auto& a : loop->sources) {
        ZvCFMachPort* tap = a.source->port;
        if (a.mode != zv::cg::DEFAULT_MODE || !tap->valid || !tap->notice_pending) continue;
        tap->notice_pending = false;
        zv::cg::notify_tap(w, tap, tap->notice);
    }
    w.changed.notify_all();
    for (;;) {
        w.changed.wait(guard,
                       [&] { return !loop->jobs.empty() || !zv::cg::has_default_source(*loop); });
        if (loop->jobs.empty()) break;
        std::shared_ptr<TapJob> job = loop->jobs.front();
        loop->jobs.pop_front();
        ZvCFMachPort* tap = job->tap;
        CGEventRef result = job->event;
        if (job->notification || (tap->valid && tap->enabled)) {
            const auto delay = w.tap_service_delay;
            guard.unlock();
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            result = tap->callback(reinterpret_cast<CGEventTapProxy>(tap), job->type, job->event,
                                   tap->user_info);
            guard.lock();
        }
        job->result = result;
        job->done = true;
        if (job->log_verdict) {
            const ZvCGEvent& seen = result != nullptr ? *result : *job->event;
            zv::cg::log_outcome(w, seen, zv::cgworld::Origin::System, tap->location,
                                result == nullptr);
        }
        w.changed.notify_all();
        guard.unlock();
        job.reset();
        guard.lock();
    }
    loop->running = false;
    w.changed.notify_all();
}

}  // extern "C"
