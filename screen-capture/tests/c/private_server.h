/* A private Xvfb for a C test: started with -displayfd on a free display, gone with the test. */
#ifndef ZV_PRIVATE_SERVER_H
#define ZV_PRIVATE_SERVER_H

#include <stddef.h>

/* Starts Xvfb with a `screen` such as "640x480x24" and writes ":N" to `display`. 1 on success. */
int private_server_start(const char* screen, char* display, size_t size);
/* Ends the server and reaps it. */
void private_server_stop(void);

#endif
