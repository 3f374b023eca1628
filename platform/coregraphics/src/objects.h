// The objects behind the opaque CoreFoundation/CoreGraphics references and the world's shared
// state. Internal to the platform layer.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "world.h"

namespace zv::cg {

// Base of every reference-counted object; CFRelease reaches the most derived destructor.
struct Object {
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
    std::atomic<long> references{1};
};

[[noreturn]] void fatal(const char* what);

void retain(Object* object);
void release(Object* object);

}  // namespace zv::cg

struct ZvCFString final : zv::cg::Object {
    std::string text;
};

namespace zv::cg {

// An event's integer fields below FIELD_COUNT; unset ones read as 0. An event sets a handful,
// so the first few live inline (creating, copying and posting an event then allocates nothing
// for them); setting more moves them all into a full table.
class EventFields {
public:
    EventFields() = default;
    EventFields(const EventFields& other) { *this = other; }
    EventFields& operator=(const EventFields& other);

    std::int64_t get(CGEventField field) const;
    void set(CGEventField field, std::int64_t value);  // ignores fields >= FIELD_COUNT
    void copy_to(std::array<std::int64_t, cgworld::FIELD_COUNT>& out) const;

private:
    static constexpr std::size_t INLINE = 8;
    static_assert(cgworld::FIELD_COUNT <= 256, "inline keys are bytes");

    std::size_t count_ = 0;
    std::array<std::uint8_t, INLINE> keys_{};
    std::array<std::int64_t, INLINE> values_{};
    std::unique_ptr<std::array<std::int64_t, cgworld::FIELD_COUNT>> table_;  // when set, holds all
};

}  // namespace zv::cg

// Events are touched by one thread at a time (the creator, or the tap thread while a post
// waits for it), so they carry no lock.
struct ZvCGEvent final : zv::cg::Object {
    ZvCGEvent() = default;
    ~ZvCGEvent() override;
    bool counted = false;  // created through a public function; counts toward live_events
    CGEventType type = kCGEventNull;
    CGPoint location{0, 0};
    CGEventFlags flags = 0;
    zv::cg::EventFields fields;
    std::array<UniChar, zv::cgworld::MAX_UNICODE_STRING> text{};
    std::size_t text_length = 0;

    void copy_from(const ZvCGEvent& other);
};

struct ZvCFRunLoop;

// An event tap. Everything but `enabled`, `valid` is fixed at creation; those two are read and
// written under the world lock.
struct ZvCFMachPort final : zv::cg::Object {
    ~ZvCFMachPort() override;
    CGEventTapLocation location = kCGHIDEventTap;
    CGEventTapOptions options = kCGEventTapOptionDefault;
    CGEventMask mask = 0;
    CGEventTapCallBack callback = nullptr;
    void* user_info = nullptr;
    bool enabled = true;
    bool valid = true;
};

struct ZvCFRunLoopSource final : zv::cg::Object {
    ~ZvCFRunLoopSource() override;
    ZvCFMachPort* port = nullptr;  // one reference
};

// One tap callback handed from a posting thread to the tap's run-loop thread.
struct TapJob {
    ZvCFMachPort* tap = nullptr;
    CGEventType type = kCGEventNull;
    CGEventRef event = nullptr;
    CGEventRef result = nullptr;
    bool done = false;
    bool notification = false;  // reaches the callback although the tap is now disabled
};

// A thread's run loop; owned by the world for the life of the process.
struct ZvCFRunLoop final : zv::cg::Object {
    struct Attached {
        ZvCFRunLoopSource* source;  // one reference
        std::string mode;
    };
    std::thread::id owner;
    std::vector<Attached> sources;
    std::deque<TapJob*> jobs;
    bool running = false;
};

namespace zv::cg {

struct WorldState {
    std::mutex lock;
    // Signalled on every change a waiter may care about (jobs, tap service, loop stops).
    std::condition_variable changed;

    // Read on every injection, so also readable without the lock; written under it.
    std::atomic<bool> trusted{true};
    std::vector<cgworld::Display> displays;
    CGError display_list_error = kCGErrorSuccess;
    CGPoint pointer{720, 450};
    std::deque<CGError> warp_results;
    std::vector<cgworld::Warp> warps;
    // As `trusted`: read without the lock when an event is made.
    std::atomic<bool> fail_empty{false}, fail_mouse{false}, fail_keyboard{false};
    bool fail_tap = false, fail_source = false;
    std::chrono::milliseconds tap_timeout{1000};

    std::vector<ZvCFMachPort*> taps;                  // live taps in the order they see events
    std::vector<std::unique_ptr<ZvCFRunLoop>> loops;  // every run loop ever made
    std::vector<Object*> retired;                     // invalidated by reset, kept reachable
    std::size_t tap_create_calls = 0;

    bool recording = false;  // the logs below and `warps`
    std::vector<cgworld::EventRecord> posted, delivered, swallowed;
    std::atomic<long> live_events{0};

    void set_defaults();  // under lock; recording stays as it is
};

// Leaked on purpose: detached tap threads may still wait on it while the process exits.
WorldState& world();

// Under the world lock: the running run loop that services `tap` in the default mode, if any.
ZvCFRunLoop* servicing_loop(WorldState& w, const ZvCFMachPort* tap);

cgworld::EventRecord snapshot(const ZvCGEvent& event, cgworld::Origin origin,
                              CGEventTapLocation at);

// Under the world lock (released while the callback runs): runs the tap's callback on the
// thread of `loop` and returns its verdict.
CGEventRef call_tap(WorldState& w, std::unique_lock<std::mutex>& guard, ZvCFMachPort* tap,
                    ZvCFRunLoop* loop, CGEventType type, CGEventRef event, bool notification);

// Under the world lock: appends the outcome to its log; a delivered mouse event moves the
// pointer.
void log_outcome(WorldState& w, const ZvCGEvent& event, cgworld::Origin origin,
                 CGEventTapLocation at, bool swallowed);

// Passes the event through the taps at `at` and later and logs the outcome; true if delivered.
// With `log_posted` the event first goes to the posted log as it was handed in.
bool pass_event(const ZvCGEvent& event, cgworld::Origin origin, CGEventTapLocation at,
                bool log_posted);

inline constexpr const char* DEFAULT_MODE = "kCFRunLoopDefaultMode";

}  // namespace zv::cg
