/* A host of libZVScreenCapture as its users write one: start a capture, take one frame, stop.
 * Exit status 0 when a well-formed frame arrived within the time limit. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <zv_screen_capture.h>

enum { MAX_WIDTH = 640, MAX_HEIGHT = 400 };

struct first_frame {
    pthread_mutex_t mutex;
    pthread_cond_t arrived;
    int frames;
    int32_t length, width, height;
    double timestamp;
    unsigned long lumaSum;
};

static void on_frame(void* ctx, const uint8_t* data, int32_t length, int32_t width, int32_t height,
                     double timestamp) {
    struct first_frame* f = (struct first_frame*)ctx;
    pthread_mutex_lock(&f->mutex);
    if (f->frames++ == 0) {
        int32_t i;
        f->length = length;
        f->width = width;
        f->height = height;
        f->timestamp = timestamp;
        /* The bytes are ours only during the callback: read them here. */
        for (i = 0; i < width * height; ++i) f->lumaSum += data[i];
        pthread_cond_signal(&f->arrived);
    }
    pthread_mutex_unlock(&f->mutex);
}

int main(void) {
    struct first_frame f;
    struct timespec deadline;
    int32_t rc;
    int waited = 0;

    memset(&f, 0, sizeof f);
    pthread_mutex_init(&f.mutex, NULL);
    pthread_cond_init(&f.arrived, NULL);

    rc = zv_start_capture(1, (int32_t)getpid(), MAX_WIDTH, MAX_HEIGHT, 30, on_frame, &f);
    if (rc != 0) {
        printf("consumer: zv_start_capture returned %d\n", (int)rc);
        return 1;
    }
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    pthread_mutex_lock(&f.mutex);
    while (f.frames == 0 && waited != ETIMEDOUT) {
        waited = pthread_cond_timedwait(&f.arrived, &f.mutex, &deadline);
    }
    pthread_mutex_unlock(&f.mutex);
    zv_stop_capture();

    if (f.frames == 0) {
        printf("consumer: no frame within 5 s\n");
        return 1;
    }
    printf("consumer: frame %dx%d, %d bytes NV12, t=%.3f s, mean luma %lu\n", (int)f.width,
           (int)f.height, (int)f.length, f.timestamp,
           f.lumaSum / (unsigned long)(f.width * f.height));
    if (f.width <= 0 || f.height <= 0 || f.width % 2 || f.height % 2 || f.width > MAX_WIDTH ||
        f.height > MAX_HEIGHT || f.length != f.width * f.height * 3 / 2) {
        printf("consumer: malformed frame\n");
        return 1;
    }
    return 0;
}
