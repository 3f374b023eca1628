/* The exported interface as a C99 host uses it, through the shared library and its default
 * source (display 1 of 1440 x 900). */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "zv_screen_capture.h"

static int failures = 0;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

struct counter {
    pthread_mutex_t mutex;
    long frames;
    int32_t width, height, length;
};

static void on_frame(void* ctx, const uint8_t* data, int32_t length, int32_t width, int32_t height,
                     double timestamp) {
    struct counter* c = (struct counter*)ctx;
    (void)data;
    (void)timestamp;
    pthread_mutex_lock(&c->mutex);
    c->frames++;
    c->width = width;
    c->height = height;
    c->length = length;
    pthread_mutex_unlock(&c->mutex);
}

static long frames_of(struct counter* c) {
    pthread_mutex_lock(&c->mutex);
    long n = c->frames;
    pthread_mutex_unlock(&c->mutex);
    return n;
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Waits up to two seconds for the counter to pass `above`. */
static int wait_frames_above(struct counter* c, long above) {
    for (int i = 0; i < 200; i++) {
        if (frames_of(c) > above) return 1;
        sleep_ms(10);
    }
    return 0;
}

int main(void) {
    struct counter first = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0};
    struct counter second = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0};
    int32_t self = (int32_t)getpid();

    /* Nothing has stopped yet; stopping nothing is harmless. */
    CHECK(zv_last_stop_error_code() == 0);
    CHECK(zv_last_stop_error_message() == NULL);
    zv_stop_capture();
    zv_set_stop_callback(NULL, NULL);

    CHECK(zv_start_capture(1, self, 1280, 720, 60, NULL, NULL) == -2);

    CHECK(zv_start_capture(1, self, 1280, 720, 60, on_frame, &first) == 0);
    CHECK(wait_frames_above(&first, 0));
    pthread_mutex_lock(&first.mutex);
    CHECK(first.width == 1152 && first.height == 720 && first.length == 1152 * 720 * 3 / 2);
    pthread_mutex_unlock(&first.mutex);

    /* A null callback leaves the running capture running. */
    CHECK(zv_start_capture(1, self, 1280, 720, 60, NULL, NULL) == -2);
    long before = frames_of(&first);
    CHECK(wait_frames_above(&first, before));

    /* A new start stops the old capture first: no frame reaches it afterwards. */
    CHECK(zv_start_capture(7, self, 0, 0, 60, on_frame, &second) == 0);
    long first_at_switch = frames_of(&first);
    CHECK(wait_frames_above(&second, 0));
    sleep_ms(100);
    CHECK(frames_of(&first) == first_at_switch);
    pthread_mutex_lock(&second.mutex);
    /* Unbounded: the display's pixels (1440 x 900 points at scale 2). */
    CHECK(second.width == 2880 && second.height == 1800);
    pthread_mutex_unlock(&second.mutex);

    /* Stop, twice: after the first no frame arrives. */
    zv_stop_capture();
    long second_at_stop = frames_of(&second);
    zv_stop_capture();
    sleep_ms(100);
    CHECK(frames_of(&second) == second_at_stop);

    /* Own stops do not count as stream stops. */
    CHECK(zv_last_stop_error_code() == 0);
    CHECK(zv_last_stop_error_message() == NULL);

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("c api: all checks passed\n");
    return 0;
}
