// Control side of the simulated machine behind the CoreGraphics stand-in: tests set up the
// trust flag, displays, pointer and faults, feed "hardware" input, and read what was posted,
// delivered and swallowed. Production code never includes this header.
//
// The world is process-wide. Every function may be called from any thread; each takes the
// world's single lock, which is never held while a tap callback runs.
//
// CGEventPost only hands the event to the system's stream and returns; one delivery thread
// passes the stream, in order, through the taps and on to the front application. Readers of
// what became of events (delivered, swallowed, pointer, enabled_taps, app_*, clear_logs) first
// wait until everything that entered the stream before the call is delivered or swallowed; so
// does reset. Do not call them from a tap callback.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::cgworld {

// Integer fields an event keeps; numbers at or above this read as 0 and are not stored.
inline constexpr std::size_t FIELD_COUNT = 256;
inline constexpr std::size_t MAX_DISPLAYS = 32;
inline constexpr std::size_t MAX_UNICODE_STRING = 20;

enum class Origin { Posted, Hardware, System };  // System: tap-disabled notifications

// A snapshot of an event as it stood when it was logged.
struct EventRecord {
    Origin origin = Origin::Posted;
    CGEventTapLocation post_location = kCGHIDEventTap;  // where it entered the event stream
    CGEventType type = kCGEventNull;
    CGPoint location{0, 0};
    CGEventFlags flags = 0;
    std::array<std::int64_t, FIELD_COUNT> fields{};
    std::u16string text;

    std::int64_t field(std::uint32_t f) const { return f < FIELD_COUNT ? fields[f] : 0; }
    std::int64_t keycode() const { return field(kCGKeyboardEventKeycode); }
    std::int64_t button() const { return field(kCGMouseEventButtonNumber); }
    std::int64_t user_data() const { return field(kCGEventSourceUserData); }
};

// The current mode's size in points is the bounds' size; its backing size is in pixels.
struct Display {
    CGDirectDisplayID id = 0;
    CGRect bounds{{0, 0}, {0, 0}};
    std::size_t pixels_wide = 0;
    std::size_t pixels_high = 0;
};

struct Warp {
    CGPoint to{0, 0};
    CGError result = kCGErrorSuccess;
};

// Back to the default world: macOS 14.5; trusted for accessibility and granted posting and
// listening; one display, id 1, bounds 0,0 1440x900 points, 2880x1800
// pixels; pointer at (720, 450); no faults; tap time-out 1 s; Secure Event Input off, no
// modifier held, Caps Lock off, no preferences set; a front application that reads Unicode
// strings and has seen nothing; empty logs, recording on. Every tap and run-loop
// source is invalidated, so running run loops return; reset waits until they have. Objects
// handed out stay valid memory, so late calls on them are harmless.
void reset();

// Whether events and warps are logged (posted, delivered, swallowed, warps). Off in the world a
// process starts with, so a long-running program keeps no history; reset() turns it on.
// Turning it off leaves what was logged.
void set_recording(bool on);
bool recording();

// The three grants, each its own switch (on a Mac they can disagree): accessibility trust
// (AXIsProcessTrusted), and from 10.15 posting (CGPreflightPostEventAccess, also what a
// filtering tap needs) and listening (CGPreflightListenEventAccess, Input Monitoring: a tap that
// sees key events). Before 10.15 trust covers both.
void set_trusted(bool trusted);
void set_post_event_access(bool granted);
void set_listen_event_access(bool granted);

// The running macOS (14.5 by default). Functions newer than it crash when called, as on a Mac.
void set_os_version(int major, int minor);

// IOServiceOpen of the HID system fails with kIOReturnNotPermitted.
void fail_hid_system_open(bool fail);
// IOKit services and connections handed out and not yet released or closed.
std::size_t live_io_objects();
// At most MAX_DISPLAYS; extra entries are dropped.
void set_displays(std::vector<Display> displays);
// Makes CGGetActiveDisplayList fail with this code (0 again for success), leaving the count.
void set_display_list_error(CGError error);
void set_pointer(CGPoint at);
CGPoint pointer();

// Results (CGError codes) for the next warps, one per call; once used up, warps succeed. A
// failed warp leaves the pointer where it was.
void set_warp_results(std::vector<std::int32_t> results);
std::vector<Warp> warps();  // logged while recording is on

// Fault switches.
enum class Creation { Empty, Mouse, Keyboard };  // CGEventCreate, ...MouseEvent, ...KeyboardEvent
void fail_event_creation(Creation which, bool fail);
void fail_tap_creation(bool fail);  // as if the process may not tap input
void fail_run_loop_source(bool fail);
void fail_display_mode(bool fail);  // CGDisplayCopyDisplayMode returns NULL

// The system's patience with a tap, about 1 s by default. On a Mac one limit covers the whole
// wait for a tap's verdict; here it is split so a test can pass an unserviced tap at once
// without making every callback late:
// - set_tap_timeout: how long an event waits for a run loop to service an enabled tap;
// - set_callback_limit: how long it then waits for the callback's verdict (time on the run
//   loop before the call counts too).
// A tap that runs out of either is disabled; the event goes on as it was, and the callback is
// told with a kCGEventTapDisabledByTimeout event on its run loop (after the late callback, or
// once a run loop services the tap). The verdict on that notice is logged with origin System.
void set_tap_timeout(std::chrono::milliseconds timeout);
void set_callback_limit(std::chrono::milliseconds limit);
// A loaded machine: each tap run loop takes this long before it calls a callback (0 again for
// none), so a fast callback can still run out of time.
void set_tap_service_delay(std::chrono::milliseconds delay);

// Input from the local devices: enters the stream at the HID level and passes the same taps
// as a post. The caller keeps its reference. Waits for it and returns true when it was
// delivered.
bool feed_hardware(CGEventRef event);

// The system turns every enabled tap off, as it does when a tap is too slow
// (kCGEventTapDisabledByTimeout) or on user input (kCGEventTapDisabledByUserInput), and tells
// each tap's callback through an event of that type (a tap no run loop services hears of it
// once one does). Waits for the serviced callbacks; their verdicts are logged like an event's,
// with origin System, and change nothing else.
void disable_taps(CGEventType notification);

// Waits until everything posted or fed so far is delivered or swallowed.
void wait_until_delivered();

// Some process (a password field, a terminal's secure keyboard entry) turns Secure Event Input
// on or off: while it is on, key-downs and key-ups, posted or fed, pass no tap on their way to
// the front application. Other events still do.
void set_secure_input(bool on);

// Caps Lock as the keyboard driver has it now (after everything posted so far). The local
// user's key toggles it (a fed flags-changed event of key 57 reports the state it set, in its
// AlphaShift flag), and so does IOHIDSetModifierLockState; no posted event changes it.
bool caps_lock();

// A number or a string in the user's global preferences (for example
// "com.apple.mouse.doubleClickThreshold", in seconds, which `defaults write -g` stores as a
// string unless told -float), or none to remove it.
void set_preference(const std::string& key, std::optional<double> value);
void set_preference_text(const std::string& key, const std::string& text);

// The front application types what delivered key-downs' key codes type on a US layout (Shift,
// and Caps Lock through the AlphaShift flag, for letters) instead of their Unicode strings.
void set_app_reads_key_codes(bool on);

// What the front application made of the delivered events, in order, kept while recording:
// "click left at (10,20)", "double-click left at (10,20)", "triple-click right at (1,2)",
// "click left at (10,20) with click count 0", "drag left from (1,2) to (30,40)",
// "scroll v=-3 h=0". A click's count is its press's click state (field 1); a drag needs at
// least one dragged event of the held button between press and release.
std::vector<std::string> app_actions();
// The text it was typed, in UTF-8: the Unicode strings of delivered key-downs without Command,
// or, for a key-down whose string was never set (or an application that reads key codes), what
// its key code types on a US layout (Return "\r", Tab "\t"; a code no key has, such as 0x44,
// nothing).
std::string app_text();
// The same, one entry per key-down: what each single event typed, as the application received
// it (an event that typed nothing gives an empty entry). A cluster cut across two events shows
// as two entries.
std::vector<std::string> app_pieces();

// Ordered logs, kept while recording is on. `posted` holds what the process passed to
// CGEventPost, as it was passed; `delivered` and `swallowed` hold posted and hardware events
// (and tap notifications) as the taps left them.
std::vector<EventRecord> posted();
std::vector<EventRecord> delivered();
std::vector<EventRecord> swallowed();
void clear_logs();

// Observations.
std::size_t tap_create_calls();
std::size_t live_taps();     // created and not yet destroyed or invalidated
std::size_t enabled_taps();  // live and enabled
// Waits until some enabled tap is serviced by a running run loop; false after `limit`.
bool wait_for_serviced_tap(std::chrono::milliseconds limit);
// Events created through the public functions and not yet released.
long live_events();
// Display modes handed out and not yet released.
long live_display_modes();

// "keydown 0 flags=0x20002", "flags 56 flags=0x0", "move (900,50) flags=0x0",
// "leftdown (1,2) button=0 flags=0x0", "scroll v=-3 h=0 continuous=0 flags=0x0": the parts a
// reader checks, for tables of expected sequences.
std::string describe(const EventRecord& event);
std::vector<std::string> describe(const std::vector<EventRecord>& events);

}  // namespace zv::cgworld
