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
 * within its 3 s). */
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
 * callback returns: copy what you need. */
typedef void (*zv_frame_callback)(void* ctx, const uint8_t* data, int32_t length, int32_t width,
                                  int32_t height, double timestamp);

/* The capture stream stopped on its own; zv_last_stop_error_code/_message already tell why. */
typedef void (*zv_stop_callback)(void* ctx);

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
