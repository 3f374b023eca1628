// The objects behind the opaque CoreFoundation/CoreGraphics references and the world's shared
// state. Internal to the platform layer.
#pragma once

#include <ApplicationServices/ApplicationServices.h>
#include <IOKit/IOKitLib.h>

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
#include <variant>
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
// A reference unless the last one is already gone (the object is on its way out, waiting for
// the world lock to unlist itself).
bool try_retain(Object* object);

}  // namespace zv::cg

struct ZvCFString final : zv::cg::Object {
    std::string text;
};

struct ZvCFNumber final : zv::cg::Object {
    double value = 0;
};

// A matching dictionary: the one class it asks for.
struct ZvCFDictionary final : zv::cg::Object {
    std::string class_name;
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

// Events are touched by one thread at a time (the creator; in the stream the delivery thread,
// or a tap thread while it runs a callback on its own copy), so they carry no lock.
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
    // CGEventKeyboardSetUnicodeString was called; otherwise a key event types what its key
    // code types on the keyboard layout.
    bool text_set = false;

    void copy_from(const ZvCGEvent& other);
};

struct ZvCFRunLoop;

// An event tap. Everything but `enabled`, `valid` and `notice` is fixed at creation; those are
// read and written under the world lock.
struct ZvCFMachPort final : zv::cg::Object {
    ~ZvCFMachPort() override;
    CGEventTapLocation location = kCGHIDEventTap;
    CGEventTapOptions options = kCGEventTapOptionDefault;
    CGEventMask mask = 0;
    CGEventTapCallBack callback = nullptr;
    void* user_info = nullptr;
    bool enabled = true;
    bool valid = true;
    // The system turned the tap off while no run loop serviced it; the callback hears of it
    // once one does.
    bool notice_pending = false;
    CGEventType notice = kCGEventNull;
};

struct ZvCFRunLoopSource final : zv::cg::Object {
    ~ZvCFRunLoopSource() override;
    ZvCFMachPort* port = nullptr;  // one reference
};

struct ZvCGDisplayMode final : zv::cg::Object {
    ~ZvCGDisplayMode() override;
    std::size_t width = 0, height = 0;              // points
    std::size_t pixel_width = 0, pixel_height = 0;  // backing pixels
};

// One tap callback handed to the tap's run-loop thread. Shared by the run loop and whoever
// waits for the verdict, so a waiter that gives up (the tap timed out) leaves the job to end on
// the run loop. Dropped only outside the world lock: it releases a tap.
struct TapJob {
    TapJob(ZvCFMachPort* tap, CGEventType type, const ZvCGEvent& event, bool notification);
    TapJob(const TapJob&) = delete;
    TapJob& operator=(const TapJob&) = delete;
    ~TapJob();
    ZvCFMachPort* tap;  // one reference
    CGEventType type;
    ZvCGEvent* event;             // the callback's own copy
    CGEventRef result = nullptr;  // the verdict; released with the job when it is a new event
    bool done = false;
    bool notification;         // reaches the callback although the tap is now disabled
    bool log_verdict = false;  // nobody waits: the run loop logs the verdict itself
};

// A thread's run loop; owned by the world for the life of the process.
struct ZvCFRunLoop final : zv::cg::Object {
    struct Attached {
        ZvCFRunLoopSource* source;  // one reference
        std::string mode;
    };
    std::thread::id owner;
    std::vector<Attached> sources;
    std::deque<std::shared_ptr<TapJob>> jobs;
    bool running = false;
};

namespace zv::cg {

// The front application: reads delivered events as an AppKit application does. Clicks take
// their count from the click-state field, drags exist only as dragged event types, and typed
// text is the Unicode string of key-downs. Under the world lock.
class FrontApp {
public:
    void see(const ZvCGEvent& event, bool record);
    void reset();
    std::vector<std::string> actions;
    std::u16string typed;
    // What each key-down typed, one entry per event, as the application received it.
    std::vector<std::u16string> pieces;
    // Types what a key-down's key code and flags mean on a US layout, not its Unicode string,
    // as some applications (games, terminals, remote-control clients) do.
    bool reads_key_codes = false;

private:
    struct Held {
        bool down = false;
        CGPoint from{0, 0};
        std::int64_t clicks = 0;
        bool dragged = false;
    };
    static constexpr std::size_t BUTTONS = 32;
    std::array<Held, BUTTONS> held_{};
};

// An event on its way through the system: the delivery thread takes them in posting order.
struct Pending {
    std::unique_ptr<ZvCGEvent> event;  // the system's copy
    cgworld::Origin origin;
    CGEventTapLocation at;
    std::uint64_t number;       // position in the stream, from 1
    bool* delivered = nullptr;  // set under the world lock for a waiting feeder
};

struct WorldState {
    std::mutex lock;
    // Signalled on every change a waiter may care about (jobs, tap service, loop stops).
    std::condition_variable changed;

    // Read on every injection, so also readable without the lock; written under it. The
    // three grants are separate: accessibility trust, and from 10.15 posting and listening.
    std::atomic<bool> trusted{true};
    std::atomic<bool> post_access{true};
    std::atomic<bool> listen_access{true};
    // The running macOS, major and minor; read without the lock.
    std::atomic<int> os_major{14}, os_minor{5};
    std::vector<cgworld::Display> displays;
    CGError display_list_error = kCGErrorSuccess;
    CGPoint pointer{720, 450};
    std::deque<CGError> warp_results;
    std::vector<cgworld::Warp> warps;
    // As `trusted`: read without the lock when an event is made.
    std::atomic<bool> fail_empty{false}, fail_mouse{false}, fail_keyboard{false};
    bool fail_tap = false, fail_source = false;
    std::chrono::milliseconds tap_timeout{1000};
    std::chrono::milliseconds callback_limit{1000};
    std::chrono::milliseconds tap_service_delay{0};
    bool fail_mode = false;
    std::atomic<long> live_modes{0};
    // Some process turned on Secure Event Input: key events reach no tap. Read without the
    // lock by every event's delivery and by IsSecureEventInputEnabled.
    std::atomic<bool> secure_input{false};
    // The system's modifier state: the modifier keys' flags from the flags-changed events it
    // delivered, and Caps Lock, the keyboard driver's own state (the local user's key and
    // IOHIDSetModifierLockState toggle it; no posted event does).
    CGEventFlags modifier_flags = 0;
    bool caps_lock = false;
    // IOKit objects handed out and not yet released: services and connections.
    std::vector<io_object_t> io_services, io_connections;
    io_object_t next_io = 0x2000;
    bool fail_hid_open = false;
    // The user's preferences of the global domain: numbers or strings, as they were written.
    std::vector<std::pair<std::string, std::variant<double, std::string>>> preferences;

    // The event stream: posts and hardware input wait here for the delivery thread.
    std::deque<Pending> stream;
    std::uint64_t entered = 0;  // events that have entered the stream
    std::uint64_t handled = 0;  // of those, delivered or swallowed
    bool delivery_started = false;
    // Set as the process exits: the delivery thread ends once the stream is empty, and events
    // posted afterwards stay undelivered.
    bool delivery_quit = false;
    std::thread delivery;
    FrontApp app;

    std::vector<ZvCFMachPort*> taps;                  // live taps in the order they see events
    std::vector<std::unique_ptr<ZvCFRunLoop>> loops;  // every run loop ever made
    std::vector<Object*> retired;                     // invalidated by reset, kept reachable
    std::size_t tap_create_calls = 0;

    bool recording = false;  // the logs below and `warps`
    std::vector<cgworld::EventRecord> posted, delivered, swallowed;
    std::atomic<long> live_events{0};

    void set_defaults();  // under lock; recording stays as it is
};

// Never freed: a run-loop thread its owner has not ended yet may still wait on it while the
// process exits.
WorldState& world();

// Under the world lock: the running run loop that services `tap` in the default mode, if any.
ZvCFRunLoop* servicing_loop(WorldState& w, const ZvCFMachPort* tap);

cgworld::EventRecord snapshot(const ZvCGEvent& event, cgworld::Origin origin,
                              CGEventTapLocation at);

// Under the world lock: tells the tap's callback, on its run loop, that the system turned the
// tap off, and logs the callback's verdict with origin System. Held for a later run loop when
// none services the tap now. Returns the job, or null when it was held.
std::shared_ptr<TapJob> notify_tap(WorldState& w, ZvCFMachPort* tap, CGEventType notification);

// Under the world lock: appends the outcome to its log; a delivered event moves the pointer
// (mouse events) and reaches the front application.
void log_outcome(WorldState& w, const ZvCGEvent& event, cgworld::Origin origin,
                 CGEventTapLocation at, bool swallowed);

// Puts a copy of the event into the stream and returns its number at once; with `log_posted`
// it first goes to the posted log as it was handed in.
std::uint64_t enter_stream(const ZvCGEvent& event, cgworld::Origin origin, CGEventTapLocation at,
                           bool log_posted, bool* delivered = nullptr);

// Under the world lock: waits until every event that entered the stream before the call is
// delivered or swallowed.
void settle(WorldState& w, std::unique_lock<std::mutex>& guard);

// Whether the calling thread is running a run loop (a tap callback may be on its stack).
bool on_run_loop_thread();

// Under the world lock: writes the posted event as one JSON line to the file ZV_SIM_TRACE
// names, if it names one.
void trace_posted(const ZvCGEvent& event);
// The trace's line for `event` (ending in a line feed), `t_ms` milliseconds after the first.
std::string trace_line(const ZvCGEvent& event, double t_ms);

// Whether the simulated system is at least major.minor.
bool running_at_least(int major, int minor);

inline constexpr const char* DEFAULT_MODE = "kCFRunLoopDefaultMode";
inline constexpr std::int64_t CAPS_LOCK_KEYCODE = 57;

// Under the world lock: the flags of the system's modifier state.
inline CGEventFlags system_flags(const WorldState& w) {
    return w.modifier_flags | (w.caps_lock ? CGEventFlags{kCGEventFlagMaskAlphaShift} : 0);
}

}  // namespace zv::cg
