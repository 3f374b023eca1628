#define _POSIX_C_SOURCE 200809L

#include "private_server.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static pid_t SERVER = -1;

int private_server_start(const char* screen, char* display, size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    SERVER = fork();
    if (SERVER < 0) return 0;
    if (SERVER == 0) {
        /* A test that crashes takes its server with it. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        char fd[16];
        snprintf(fd, sizeof fd, "%d", fds[1]);
        close(fds[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-noreset", "-nolisten",
               "tcp", (char*)NULL);
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {0};
    size_t got = 0;
    while (got < sizeof number - 1) {
        ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
        if (strchr(number, '\n') != NULL) break;
    }
    close(fds[0]);
    if (got == 0) return 0;
    number[strcspn(number, "\n")] = '\0';
    snprintf(display, size, ":%s", number);
    return 1;
}

void private_server_stop(void) {
    if (SERVER > 0) {
        kill(SERVER, SIGTERM);
        waitpid(SERVER, NULL, 0);
        SERVER = -1;
    }
}
