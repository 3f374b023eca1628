/* libZVScreenCapture: captures one display and hands its frames to the host as packed NV12.
 *
 * Threads: call zv_start_capture, zv_stop_capture and zv_set_stop_callback from one thread at a
 * time. zv_start_capture blocks up to 8 s (3 s to stop a previous capture, 5 s to start),
 * zv_stop_capture up to 3 s. Frames arrive on the library's frame queue, stop notices on a
 * thread of the capture framework. Status lines beginning "[zv-capture] " go to standard
 * output, written straight to its descriptor by a thread of the library's: a standard output
 * nobody reads never holds up a call (lines that do not fit are dropped and counted). Calling
 * zv_stop_capture or zv_start_capture from inside the frame callback is allowed.
 *
 * Ownership: everything the library hands out stays the library's.
 *
 * Unloading: the library may be unloaded (dlclose) once zv_stop_capture has returned; it joins
 * every thread it started before returning (also those left by an earlier timed-out start,
 * within its 3 s). Two can end only later: the thread of a frame callback that called
 * zv_stop_capture (joined when it has returned, by the next call or by the unload), and the
 * status lines' writer while standard output is not being read (it stays in its write until
 * the host reads; do not unload the library while its output is stalled). */
#ifndef ZV_SCREEN_CAPTURE_H
#define ZV_SCREEN_CAPTURE_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZV_CAPTURE_EXPORT __attribute__((visibility("default")))
#else
#define ZV_CAPTURE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One frame: `length` = width * height * 3 / 2 bytes at `data`; `height` rows of `width` luma
 * bytes, then `height` / 2 rows of `width` bytes of Cb,Cr pairs (video range). Width and height
 * are even. `timestamp` is the presentation time in seconds. `data` is valid only until the
 * callback returns: copy what you need.
 * Colours are converted with the BT.601 matrix on every platform (the macOS stream is
 * configured with it), so one decoder setting fits all. */
typedef void (*zv_frame_callback)(void* ctx, const uint8_t* data, int32_t length, int32_t width,
                                  int32_t height, double timestamp);

/* Timestamps: seconds on the system's monotonic clock, whose origin is arbitrary (about the
 * boot): on Linux CLOCK_MONOTONIC (clock_gettime; std::chrono::steady_clock), on macOS the
 * host time clock (mach_absolute_time; CMClockGetHostTimeClock). Compare them with one another
 * or with readings of that clock, never with wall-clock time.
 *
 * Cadence: at most `fps` frames a second, and a frame only when there is something new:
 *  - macOS: when the display's content changed; ScreenCaptureKit reports unchanged intervals
 *    as idle samples, which are not passed on.
 *  - the simulated world (ZV_PLATFORM unset or "simulated"): its test picture moves, so frames
 *    come steadily at `fps`.
 *  - X11 (ZV_PLATFORM=x11): the first frame at once, then one only after the screen was drawn
 *    on (or the pointer, drawn into the picture, moved), in slots of 1/fps counted from the
 *    start; a missed slot is dropped, not made up.
 * A still screen sends nothing for as long as it stays still: an encoder that needs a constant
 * rate repeats the last frame itself. */

/* The capture stream stopped on its own; zv_last_stop_error_code/_message already tell why. */
typedef void (*zv_stop_callback)(void* ctx);

/* Why a stream stopped on its own: zv_last_stop_error_message() begins
 * "domain=<domain> code=<code> desc=<text>", and zv_last_stop_error_code() is that code. The
 * domain says how to read the code:
 *  - "com.apple.ScreenCaptureKit.SCStreamErrorDomain" (macOS and the simulated world), as
 *    Apple documents the codes:
 *    -3817 the user stopped the stream, from the system's own sharing controls (every macOS
 *    from 12.3): Apple asks that it be taken as the user's intent, so do not start again
 *    unasked. It says nothing else: it is not how a display's sleep or removal arrives.
 *    -3821 the system stopped the stream (macOS 15 and later), a display gone or asleep for
 *    one: start again, perhaps on another display. Before macOS 15 Apple documents no code for
 *    such a stop; a stream may then stop with another code of this domain or simply stop
 *    sending frames, so treat a stall with no stop as the display's, not the user's.
 *    -3805 the connection to the capture service was interrupted (start again).
 *  - "zv.capture.x11" (X11): 4 the X server connection was lost (start again once the server
 *    is back); 5 the captured monitor was removed (start on another display).
 * Any other code or domain: the stream is over; a new zv_start_capture may succeed. Start
 * failures are not stops: they give -1 and leave these two as they were. */

/* What the exclusion can keep out, as the "[zv-capture] started" line ends:
 *  - wlroots (ZV_PLATFORM=wlroots) on sway: the excluded process's windows and their title bars
 *    are black, found in sway's window tree. sway tells no client where another client's popups
 *    (menus, tooltips) and layer-shell surfaces (bars, docks, notifications) are or whose they
 *    are, so those stay in the picture, and the line ends " exclusion=partial". On another
 *    wlroots compositor nothing is excluded, and the line says so.
 * A rotated or flipped output (wlroots) gives upright frames, sized and bounded as its upright
 * picture. */

/* Starts capturing `displayID` (an unknown one falls back to the first display), keeping the
 * windows of process `excludePID` out, scaled down to fit maxWidth x maxHeight (either <= 0:
 * no bound), at most `fps` frames a second (below 1 counts as 1). A running capture is stopped
 * first. Returns 0 running, -1 start failed, -2 `callback` null (nothing done), -3 no start
 * within 5 s. `ctx` is passed back to `callback` and must stay valid until zv_stop_capture
 * returns. */
ZV_CAPTURE_EXPORT int32_t zv_start_capture(uint32_t displayID, int32_t excludePID, int32_t maxWidth,
                                           int32_t maxHeight, int32_t fps,
                                           zv_frame_callback callback, void* ctx);

/* Stops the active capture, if any; no frame callback runs after it returns unless the stop
 * took longer than 3 s. With no capture it returns at once, unless work of an earlier start
 * that timed out is still ending (waited for, up to 3 s). */
ZV_CAPTURE_EXPORT void zv_stop_capture(void);

/* Library-wide; kept across captures until the next call. A null callback turns the notice
 * off (stops are still recorded). */
/* Lifetimes of the two ctx pointers. The frame callback's `ctx` is used from zv_start_capture
 * until the zv_stop_capture (or next zv_start_capture) that ends the capture returns; only when
 * that stop gave up after 3 s can a frame callback still be running with it, until that
 * callback returns. Results -1, -2 and -3 leave no frame callback using it. The stop
 * callback's `ctx` is used until a later zv_set_stop_callback replaces it, and by a stop notice
 * already under way at that moment (it runs on the capture thread with the pair it read) until
 * that callback returns: keep it valid for the life of the process, or replace it only while
 * no capture is active. */
ZV_CAPTURE_EXPORT void zv_set_stop_callback(zv_stop_callback callback, void* ctx);

/* Code of the last stream stop (low 32 bits of the error code); 0 before any. */
ZV_CAPTURE_EXPORT int32_t zv_last_stop_error_code(void);

/* Text of the last stream stop, or NULL before any. Owned by the library and valid until the
 * next stream stop replaces it: copy it, never free it. */
ZV_CAPTURE_EXPORT const char* zv_last_stop_error_message(void);

#ifdef __cplusplus
}
#endif

#endif /* ZV_SCREEN_CAPTURE_H */
