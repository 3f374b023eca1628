/* A host that loads the library with dlopen, captures, stops and unloads it, again and again:
 * once zv_stop_capture has returned, nothing of the library may still run, or the next
 * instruction of a thread left behind is in unmapped code. Runs the simulated world and a
 * private X server (started here with -displayfd); after each unload the process has no thread
 * but its own, not even one parked. usage: capture_unload_test LIBRARY [ROUNDS] */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "private_server.h"

typedef void (*frame_fn)(void*, const uint8_t*, int32_t, int32_t, int32_t, double);
typedef int32_t (*start_fn)(uint32_t, int32_t, int32_t, int32_t, int32_t, frame_fn, void*);
typedef void (*stop_fn)(void);

struct counter {
    pthread_mutex_t mutex;
    long frames;
};

static void on_frame(void* ctx, const uint8_t* data, int32_t length, int32_t width, int32_t height,
                     double timestamp) {
    struct counter* c = (struct counter*)ctx;
    (void)data;
    (void)length;
    (void)width;
    (void)height;
    (void)timestamp;
    pthread_mutex_lock(&c->mutex);
    c->frames++;
    pthread_mutex_unlock(&c->mutex);
}

static long frames_of(struct counter* c) {
    pthread_mutex_lock(&c->mutex);
    long n = c->frames;
    pthread_mutex_unlock(&c->mutex);
    return n;
}

/* Waits up to five seconds for a first frame. */
static int wait_first_frame(struct counter* c) {
    const struct timespec step = {0, 2000000L};
    for (int i = 0; i < 2500; i++) {
        if (frames_of(c) > 0) return 1;
        nanosleep(&step, NULL);
    }
    return 0;
}

/* Threads of this process, from the kernel's own list; -1 when it cannot be read. */
static int thread_count(void) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL) return -1;
    int n = 0;
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL;) {
        if (entry->d_name[0] != '.') n++;
    }
    closedir(tasks);
    return n;
}

/* Threads before the first load: the test's own, and one a sanitizer's runtime may start with
 * the process's first thread (started here first, so that it is counted). */
static int OWN_THREADS;

static void* nothing(void* arg) {
    return arg;
}

/* One load, a capture on each platform, one unload. */
static int round_trip(const char* library, const char* display) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 0;
    }
    start_fn start = (start_fn)(uintptr_t)dlsym(handle, "zv_start_capture");
    stop_fn stop = (stop_fn)(uintptr_t)dlsym(handle, "zv_stop_capture");
    if (start == NULL || stop == NULL) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 0;
    }
    const char* platforms[] = {"simulated", "x11"};
    for (int p = 0; p < 2; p++) {
        setenv("ZV_PLATFORM", platforms[p], 1);
        setenv("DISPLAY", display, 1);
        struct counter frames = {PTHREAD_MUTEX_INITIALIZER, 0};
        int32_t result = start(0, 0, 320, 240, 60, on_frame, &frames);
        if (result != 0) {
            fprintf(stderr, "%s: zv_start_capture gave %d\n", platforms[p], result);
            return 0;
        }
        int got = wait_first_frame(&frames);
        stop();
        if (!got) {
            fprintf(stderr, "%s: no frame\n", platforms[p]);
            return 0;
        }
    }
    if (dlclose(handle) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 0;
    }
    const int threads = thread_count();
    if (threads != OWN_THREADS) {
        fprintf(stderr, "%d threads after the unload, %d expected\n", threads, OWN_THREADS);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? atoi(argv[2]) : 50;
    pthread_t first;
    if (pthread_create(&first, NULL, nothing, NULL) == 0) pthread_join(first, NULL);
    OWN_THREADS = thread_count();
    char display[32];
    if (!private_server_start("640x480x24", display, sizeof display)) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    int ok = 1;
    for (int i = 0; i < rounds && ok; i++) {
        ok = round_trip(argv[1], display);
        if (!ok) fprintf(stderr, "round %d failed\n", i);
    }
    private_server_stop();
    return ok ? 0 : 1;
}
