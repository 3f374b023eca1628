// The world's state and its control functions for tests.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "objects.h"

namespace zv::cg {

WorldState& world() {
    static WorldState* const WORLD = [] {
        auto* w = new WorldState;
        w->set_defaults();
        return w;
    }();
    return *WORLD;
}

void WorldState::set_defaults() {
    trusted = true;
    post_access = true;
    listen_access = true;
    os_major = 14;
    os_minor = 5;
    fail_hid_open = false;
    displays = {{1, {{0, 0}, {1440, 900}}, 2880, 1800}};
    display_list_error = kCGErrorSuccess;
    pointer = {720, 450};
    warp_results.clear();
    warps.clear();
    fail_empty = false;
    fail_mouse = false;
    fail_keyboard = false;
    fail_tap = fail_source = false;
    tap_timeout = std::chrono::milliseconds(1000);
    callback_limit = std::chrono::milliseconds(1000);
    tap_service_delay = std::chrono::milliseconds(0);
    fail_mode = false;
    secure_input = false;
    modifier_flags = 0;
    caps_lock = false;
    preferences.clear();
    app.reset();
    tap_create_calls = 0;
    posted.clear();
    delivered.clear();
    swallowed.clear();
}

cgworld::EventRecord snapshot(const ZvCGEvent& event, cgworld::Origin origin,
                              CGEventTapLocation at) {
    cgworld::EventRecord r;
    r.origin = origin;
    r.post_location = at;
    r.type = event.type;
    r.location = event.location;
    r.flags = event.flags;
    event.fields.copy_to(r.fields);
    r.text.assign(event.text.begin(), event.text.begin() + static_cast<long>(event.text_length));
    return r;
}

}  // namespace zv::cg

namespace zv::cgworld {

using cg::world;
using cg::WorldState;

std::string utf8_of(const std::u16string& typed) {
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        char32_t c = typed[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < typed.size() && typed[i + 1] >= 0xDC00 &&
            typed[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (typed[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void reset() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    for (ZvCFMachPort* tap : w.taps) {
        tap->valid = false;
        tap->enabled = false;
        w.retired.push_back(tap);
    }
    w.taps.clear();
    // With every tap gone the stream drains at once.
    w.changed.notify_all();
    cg::settle(w, guard);
    for (auto& loop : w.loops) {
        for (auto& a : loop->sources) w.retired.push_back(a.source);
        loop->sources.clear();
    }
    w.changed.notify_all();
    w.changed.wait(guard, [&] {
        for (const auto& loop : w.loops) {
            if (loop->running) return false;
        }
        return true;
    });
    w.set_defaults();
    w.recording = true;
}

void set_recording(bool on) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.recording = on;
}

bool recording() {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return w.recording;
}

void set_trusted(bool trusted) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.trusted = trusted;
}

void set_post_event_access(bool granted) {
    world().post_access.store(granted);
}

void set_listen_event_access(bool granted) {
    world().listen_access.store(granted);
}

void set_os_version(int major, int minor) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.os_major = major;
    w.os_minor = minor;
}

void fail_hid_system_open(bool fail) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.fail_hid_open = fail;
}

std::size_t live_io_objects() {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return w.io_services.size() + w.io_connections.size();
}

void set_displays(std::vector<Display> displays) {
    if (displays.size() > MAX_DISPLAYS) displays.resize(MAX_DISPLAYS);
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.displays = std::move(displays);
}

void set_display_list_error(CGError error) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.display_list_error = error;
}

void set_pointer(CGPoint at) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.pointer = at;
}

CGPoint pointer() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    return w.pointer;
}

void set_warp_results(std::vector<std::int32_t> results) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.warp_results.clear();
    for (const std::int32_t r : results) w.warp_results.push_back(static_cast<CGError>(r));
}

std::vector<Warp> warps() {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return w.warps;
}

void fail_event_creation(Creation which, bool fail) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    switch (which) {
        case Creation::Empty:
            w.fail_empty = fail;
            break;
        case Creation::Mouse:
            w.fail_mouse = fail;
            break;
        case Creation::Keyboard:
            w.fail_keyboard = fail;
            break;
    }
}

void fail_tap_creation(bool fail) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.fail_tap = fail;
}

void fail_run_loop_source(bool fail) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.fail_source = fail;
}

void set_tap_timeout(std::chrono::milliseconds timeout) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.tap_timeout = timeout;
}

bool feed_hardware(CGEventRef event) {
    if (event == nullptr) cg::fatal("feed_hardware(NULL)");
    bool delivered = false;
    const std::uint64_t number =
        cg::enter_stream(*event, Origin::Hardware, kCGHIDEventTap, false, &delivered);
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    w.changed.wait(guard, [&] { return w.handled >= number; });
    return delivered;
}

void disable_taps(CGEventType notification) {
    WorldState& w = world();
    std::vector<std::shared_ptr<TapJob>> notices;
    std::vector<ZvCFMachPort*> hit;
    std::unique_lock guard(w.lock);
    for (ZvCFMachPort* tap : w.taps) {
        if (!tap->enabled || !cg::try_retain(tap)) continue;
        hit.push_back(tap);
        tap->enabled = false;
        if (auto job = cg::notify_tap(w, tap, notification)) notices.push_back(std::move(job));
    }
    w.changed.notify_all();
    w.changed.wait(guard, [&] {
        return std::all_of(notices.begin(), notices.end(), [](const auto& j) { return j->done; });
    });
    guard.unlock();
    notices.clear();
    for (ZvCFMachPort* tap : hit) cg::release(tap);
}

void set_callback_limit(std::chrono::milliseconds limit) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.callback_limit = limit;
}

void set_tap_service_delay(std::chrono::milliseconds delay) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.tap_service_delay = delay;
}

void fail_display_mode(bool fail) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    w.fail_mode = fail;
}

long live_display_modes() {
    return world().live_modes.load();
}

void wait_until_delivered() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
}

std::vector<std::string> app_actions() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    return w.app.actions;
}

std::string app_text() {
    WorldState& w = world();
    std::u16string typed;
    {
        std::unique_lock guard(w.lock);
        cg::settle(w, guard);
        typed = w.app.typed;
    }
    return utf8_of(typed);
}

std::vector<std::string> app_pieces() {
    WorldState& w = world();
    std::vector<std::u16string> pieces;
    {
        std::unique_lock guard(w.lock);
        cg::settle(w, guard);
        pieces = w.app.pieces;
    }
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const std::u16string& piece : pieces) out.push_back(utf8_of(piece));
    return out;
}

std::vector<EventRecord> posted() {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return w.posted;
}

std::vector<EventRecord> delivered() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    return w.delivered;
}

std::vector<EventRecord> swallowed() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    return w.swallowed;
}

void clear_logs() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    w.posted.clear();
    w.delivered.clear();
    w.swallowed.clear();
    w.warps.clear();
    w.app.actions.clear();
    w.app.typed.clear();
    w.app.pieces.clear();
}

std::size_t tap_create_calls() {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return w.tap_create_calls;
}

std::size_t live_taps() {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return w.taps.size();
}

std::size_t enabled_taps() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    std::size_t n = 0;
    for (const ZvCFMachPort* tap : w.taps) n += tap->enabled ? 1 : 0;
    return n;
}

bool wait_for_serviced_tap(std::chrono::milliseconds limit) {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    return w.changed.wait_for(guard, limit, [&] {
        for (const ZvCFMachPort* tap : w.taps) {
            if (tap->enabled && cg::servicing_loop(w, tap) != nullptr) return true;
        }
        return false;
    });
}

long live_events() {
    return world().live_events.load();
}

namespace {

std::string point(CGPoint p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%g,%g)", p.x, p.y);
    return buf;
}

std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

const char* mouse_name(CGEventType type) {
    switch (type) {
        case kCGEventLeftMouseDown:
            return "leftdown";
        case kCGEventLeftMouseUp:
            return "leftup";
        case kCGEventRightMouseDown:
            return "rightdown";
        case kCGEventRightMouseUp:
            return "rightup";
        case kCGEventOtherMouseDown:
            return "otherdown";
        case kCGEventOtherMouseUp:
            return "otherup";
        case kCGEventLeftMouseDragged:
            return "leftdrag";
        case kCGEventRightMouseDragged:
            return "rightdrag";
        case kCGEventOtherMouseDragged:
            return "otherdrag";
        default:
            return nullptr;
    }
}

}  // namespace

std::string describe(const EventRecord& e) {
    const std::string flags = " flags=" + hex(e.flags);
    switch (e.type) {
        case kCGEventKeyDown:
            return "keydown " + std::to_string(e.keycode()) + flags;
        case kCGEventKeyUp:
            return "keyup " + std::to_string(e.keycode()) + flags;
        case kCGEventFlagsChanged:
            return "flags " + std::to_string(e.keycode()) + flags;
        case kCGEventMouseMoved:
            return "move " + point(e.location) + flags;
        case kCGEventScrollWheel:
            return "scroll v=" + std::to_string(e.field(kCGScrollWheelEventDeltaAxis1)) +
                   " h=" + std::to_string(e.field(kCGScrollWheelEventDeltaAxis2)) +
                   " continuous=" + std::to_string(e.field(kCGScrollWheelEventIsContinuous)) +
                   flags;
        default:
            break;
    }
    if (const char* name = mouse_name(e.type)) {
        return std::string(name) + " " + point(e.location) +
               " button=" + std::to_string(e.button()) + flags;
    }
    return "type " + std::to_string(e.type) + flags;
}

std::vector<std::string> describe(const std::vector<EventRecord>& events) {
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

}  // namespace zv::cgworld
