/* A host whose standard output nobody reads: runs CYCLES captures (each writes two status
 * lines) and reports on standard error how long the slowest call took; then, once its standard
 * input ends, one more capture, whose lines must come out after the backlog.
 * usage: stalled_stdout_host CYCLES */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "zv_screen_capture.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void on_frame(void* ctx, const uint8_t* data, int32_t length, int32_t width, int32_t height,
                     double timestamp) {
    (void)ctx, (void)data, (void)length, (void)width, (void)height, (void)timestamp;
}

/* An excluded process that matches nothing: the warning line, then the started line. */
static int capture_once(double* worst) {
    double t = now();
    int32_t rc = zv_start_capture(1, 999999, 320, 180, 30, on_frame, NULL);
    double took = now() - t;
    if (took > *worst) *worst = took;
    t = now();
    zv_stop_capture();
    took = now() - t;
    if (took > *worst) *worst = took;
    return rc;
}

int main(int argc, char** argv) {
    int cycles = argc > 1 ? atoi(argv[1]) : 100;
    double worst = 0.0;
    for (int i = 0; i < cycles; ++i) {
        int rc = capture_once(&worst);
        if (rc != 0) {
            fprintf(stderr, "capture %d returned %d\n", i, rc);
            return 2;
        }
    }
    fprintf(stderr, "done worst_ms=%.0f\n", worst * 1000.0);
    fflush(stderr);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return capture_once(&worst) == 0 ? 0 : 3;
}
