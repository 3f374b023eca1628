/* A minimal host of libZVScreenCapture: captures for a while and reports what arrived.
 * usage: zv_capture_host [seconds] [maxWidth] [maxHeight] [fps] */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "zv_screen_capture.h"

struct tally {
    pthread_mutex_t mutex;
    long frames;
    int32_t width, height, length;
    double first, last;
    int rising;
    int size_changed;
};

static void on_frame(void* ctx, const uint8_t* data, int32_t length, int32_t width, int32_t height,
                     double timestamp) {
    struct tally* t = (struct tally*)ctx;
    (void)data;
    pthread_mutex_lock(&t->mutex);
    if (t->frames == 0) {
        t->first = timestamp;
        t->width = width;
        t->height = height;
        t->length = length;
    } else {
        if (!(timestamp > t->last)) t->rising = 0;
        if (width != t->width || height != t->height || length != t->length) t->size_changed = 1;
    }
    t->last = timestamp;
    t->frames++;
    pthread_mutex_unlock(&t->mutex);
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    int32_t max_width = argc > 2 ? atoi(argv[2]) : 1280;
    int32_t max_height = argc > 3 ? atoi(argv[3]) : 720;
    int32_t fps = argc > 4 ? atoi(argv[4]) : 30;
    struct tally t = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, 0.0, 0.0, 1, 0};

    printf("host: capturing display 1 for %.1f s, bound %dx%d, %d fps, excluding pid %d\n", seconds,
           max_width, max_height, fps, (int)getpid());
    fflush(stdout);
    int32_t rc = zv_start_capture(1, (int32_t)getpid(), max_width, max_height, fps, on_frame, &t);
    if (rc != 0) {
        printf("host: zv_start_capture returned %d\n", rc);
        return 1;
    }
    struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&pause, NULL);
    zv_stop_capture();

    pthread_mutex_lock(&t.mutex);
    double span = t.frames > 1 ? t.last - t.first : 0.0;
    printf("host: %ld frames of %dx%d (%d bytes NV12)%s\n", t.frames, t.width, t.height, t.length,
           t.size_changed ? ", size changed" : "");
    if (t.frames > 1) {
        printf("host: %.1f frames/s over %.3f s of timestamps, timestamps %s\n",
               (double)(t.frames - 1) / span, span, t.rising ? "rising" : "NOT rising");
    }
    pthread_mutex_unlock(&t.mutex);
    printf("host: last stop code %d, message %s\n", zv_last_stop_error_code(),
           zv_last_stop_error_message() ? zv_last_stop_error_message() : "(none)");
    return t.frames > 0 && t.rising && !t.size_changed ? 0 : 1;
}
