/* zv_start_capture with every int32 extreme of fps, maxWidth and maxHeight, on the simulated
 * world and on a private X server: each gives a defined result (0 with frames of a sane size,
 * or -1), never a crash. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "private_server.h"
#include "zv_screen_capture.h"

struct frames {
    pthread_mutex_t mutex;
    long count;
    int32_t width, height, length;
};

static void on_frame(void* ctx, const uint8_t* data, int32_t length, int32_t width, int32_t height,
                     double timestamp) {
    struct frames* f = (struct frames*)ctx;
    (void)data;
    (void)timestamp;
    pthread_mutex_lock(&f->mutex);
    f->count++;
    f->width = width;
    f->height = height;
    f->length = length;
    pthread_mutex_unlock(&f->mutex);
}

/* Waits up to five seconds for a first frame; a copy of what it said goes to `seen`. */
static int first_frame(struct frames* f, struct frames* seen) {
    const struct timespec step = {0, 2000000L};
    for (int i = 0; i < 2500; i++) {
        pthread_mutex_lock(&f->mutex);
        const long count = f->count;
        seen->width = f->width;
        seen->height = f->height;
        seen->length = f->length;
        pthread_mutex_unlock(&f->mutex);
        if (count > 0) return 1;
        nanosleep(&step, NULL);
    }
    return 0;
}

static int FAILURES = 0;

static void run(const char* platform, int32_t fps, int32_t maxWidth, int32_t maxHeight,
                int32_t display_width, int32_t display_height) {
    struct frames f = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0};
    const int32_t result = zv_start_capture(0, 0, maxWidth, maxHeight, fps, on_frame, &f);
    struct frames seen = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0};
    const int got = result == 0 && first_frame(&f, &seen);
    zv_stop_capture();
    const int sane = seen.width >= 2 && seen.height >= 2 && seen.width % 2 == 0 &&
                     seen.height % 2 == 0 && seen.width <= display_width &&
                     seen.height <= display_height &&
                     seen.length == seen.width * seen.height * 3 / 2;
    if (result != -1 && !(result == 0 && got && sane)) {
        fprintf(stderr, "%s fps=%d max=%dx%d: result %d, frame %s %dx%d length %d\n", platform, fps,
                maxWidth, maxHeight, result, got ? "yes" : "no", seen.width, seen.height,
                seen.length);
        FAILURES++;
    }
}

int main(void) {
    const int32_t extremes[] = {INT32_MIN, -1, 0, 1, 2, 1000000001, INT32_MAX};
    const size_t n = sizeof extremes / sizeof extremes[0];
    char display[32];
    if (!private_server_start("640x480x24", display, sizeof display)) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display, 1);
    struct {
        const char* platform;
        int32_t width, height;
    } platforms[] = {{"simulated", 2880, 1800}, {"x11", 640, 480}};
    for (size_t p = 0; p < 2; p++) {
        setenv("ZV_PLATFORM", platforms[p].platform, 1);
        for (size_t i = 0; i < n; i++) {
            /* Every rate with a plain bound, and every bound pair at a plain rate. */
            run(platforms[p].platform, extremes[i], 320, 240, platforms[p].width,
                platforms[p].height);
            for (size_t j = 0; j < n; j++) {
                run(platforms[p].platform, 30, extremes[i], extremes[j], platforms[p].width,
                    platforms[p].height);
            }
        }
    }
    private_server_stop();
    if (FAILURES > 0) fprintf(stderr, "%d failures\n", FAILURES);
    return FAILURES == 0 ? 0 : 1;
}
